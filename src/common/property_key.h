#pragma once
// The name of a property: immutable text shared by reference count. Equal, ordered (byte-wise)
// and hashed by its text; there is no global table of keys.

#include <compare>
#include <string>
#include <string_view>

#include "common/shared_bytes.h"

namespace tessarn {

class PropertyKey {
 public:
  PropertyKey() = default;
  explicit PropertyKey(std::string_view text) : text_(text) {}

  std::string_view text() const noexcept { return text_.view(); }

  friend bool operator==(const PropertyKey& a, const PropertyKey& b) noexcept {
    return a.text_.identity() == b.text_.identity() || a.text() == b.text();
  }
  friend std::strong_ordering operator<=>(const PropertyKey& a, const PropertyKey& b) noexcept {
    return a.text().compare(b.text()) <=> 0;
  }
  template <typename H>
  friend H AbslHashValue(H h, const PropertyKey& k) {
    return H::combine(std::move(h), k.text());
  }

 private:
  SharedBytes text_;
};

// "PropertyKey(\"name\")" with the quoted-text escapes.
std::string debug(const PropertyKey& key);

}  // namespace tessarn
