#pragma once
// GroupKey: the identity of a group in a hash aggregate, one part per grouping column. Scalars keep
// their kind (floats by bit pattern); strings become Text with their characters and every other
// kind (bytes, timestamps, lists, maps) Text holding the value's debug text. A column beyond the
// input, or an absent value, gives a Null part. A debug-text part keeps the first value seen, so the
// group's key column gives back the list or timestamp itself rather than its text, and it never
// equals a string that happens to spell the same text.

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "common/value.h"
#include "core/exec/value_vector.h"

namespace tessarn {

class GroupKeyPart {
 public:
  enum class Kind : uint8_t { Null, Bool, Int64, Float64, Text };

  GroupKeyPart() = default;
  static GroupKeyPart from_value(const Value& value);
  // The part for row `row` of a column (as from_value(get_value(row)), absent read as Null),
  // reading typed storage directly.
  static GroupKeyPart from_cell(const ValueVector& column, size_t row);

  Kind kind() const { return kind_; }
  // Null -> NULL, Bool, Int64, Float64, Text -> String: what the group's key column receives.
  Value to_value() const;
  bool is_scalar() const { return kind_ != Kind::Text; }
  uint64_t bits() const { return bits_; }

  friend bool operator==(const GroupKeyPart& a, const GroupKeyPart& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.bits_ != b.bits_) return false;
    return a.kind_ != Kind::Text || a.text_.as_string() == b.text_.as_string();
  }
  template <typename H>
  friend H AbslHashValue(H h, const GroupKeyPart& p) {
    if (p.kind_ == Kind::Text) return H::combine(std::move(h), p.kind_, p.bits_, p.text_.as_string());
    return H::combine(std::move(h), p.kind_, p.bits_);
  }

 private:
  GroupKeyPart(Kind kind, uint64_t bits) : kind_(kind), bits_(bits) {}

  Kind kind_ = Kind::Null;
  uint64_t bits_ = 0;  // Bool (0/1), Int64, Float64 bit pattern; Text: 1 for debug text, 0 for a string
  Value text_;         // Text: a string value (shared with the input for strings)
  Value original_;     // debug-text parts: the value the text was made from
};

struct GroupKey {
  absl::InlinedVector<GroupKeyPart, 1> parts;  // most keys have one part: no allocation

  friend bool operator==(const GroupKey&, const GroupKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const GroupKey& k) {
    return H::combine(std::move(h), k.parts);
  }
};

}  // namespace tessarn
