#pragma once
// HashableValue: the identity of a value in the seen sets of distinct aggregates. Floats are
// compared by bit pattern (0.0 and -0.0 differ, identical NaNs are equal), an integer never equals
// a float, and kinds without a natural hash (bytes, timestamps, lists, maps) are represented by
// their debug text. Strings keep sharing the value's text, so building one does not copy it.

#include <bit>
#include <cstdint>
#include <string_view>

#include "common/value.h"

namespace tessarn {

class HashableValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Int64, Float64, String, Other };

  static HashableValue from(const Value& value);

  Kind kind() const { return kind_; }
  bool as_bool() const { return bits_ != 0; }
  int64_t as_int64() const { return static_cast<int64_t>(bits_); }
  double as_float64() const { return std::bit_cast<double>(bits_); }
  // The text of String, the debug text of Other.
  std::string_view text() const { return text_.as_string(); }

  friend bool operator==(const HashableValue& a, const HashableValue& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::String || a.kind_ == Kind::Other) return a.text() == b.text();
    return a.bits_ == b.bits_;
  }
  template <typename H>
  friend H AbslHashValue(H h, const HashableValue& v) {
    if (v.kind_ == Kind::String || v.kind_ == Kind::Other) return H::combine(std::move(h), v.kind_, v.text());
    return H::combine(std::move(h), v.kind_, v.bits_);
  }

 private:
  HashableValue(Kind kind, uint64_t bits, Value text) : kind_(kind), bits_(bits), text_(std::move(text)) {}

  Kind kind_;
  uint64_t bits_;  // Bool (0/1), Int64 and Float64 payloads
  Value text_;     // a String value holding the text (String and Other)
};

}  // namespace tessarn
