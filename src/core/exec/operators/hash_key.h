#pragma once
// HashKey: the join key of one row of a hash join. Equality is structural (same variant, equal
// payloads), so NULL equals NULL, an integer never equals a string, and floats and timestamps are
// keyed by their 64-bit patterns. A key of several columns is a Composite with one part per column.
//
// Most join keys are single identifiers or integers; ScalarHashKey is the allocation-free form of
// the Null, Bool and Int64 variants that the join's hash table uses for them (HashKey::scalar()
// converts between the two without changing equality).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "core/exec/value_vector.h"

namespace tessarn {

class HashKey;

struct ScalarHashKey {
  uint64_t bits = 0;  // Bool: 0/1; Int64: the value or bit pattern
  uint8_t kind = 0;   // HashKey::Kind of Null, Bool or Int64

  friend bool operator==(const ScalarHashKey&, const ScalarHashKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const ScalarHashKey& k) {
    return H::combine(std::move(h), k.kind, k.bits);
  }
};

class HashKey {
 public:
  enum class Kind : uint8_t { Null, Bool, Int64, String, Composite };

  HashKey() = default;
  static HashKey null() { return HashKey(); }
  static HashKey boolean(bool b) { return HashKey(Kind::Bool, b ? 1 : 0); }
  static HashKey int64(uint64_t bits) { return HashKey(Kind::Int64, bits); }
  static HashKey string(std::string_view text);
  static HashKey composite(std::vector<HashKey> parts);

  // Null -> Null; Bool; Int64, Timestamp -> Int64 of the value; Float64 -> Int64 of its bit
  // pattern; String -> String; Bytes -> String of the debug text; List -> Composite of the
  // elements; Map -> Composite of [key, value key] pairs in key order.
  static HashKey from_value(const Value& value);
  // The key of row `row` of a column, as from_value(get_value(row)) with absent read as Null.
  static HashKey from_cell(const ValueVector& column, size_t row);
  // The same for keys of the scalar variants, without building a Value: false when the cell needs
  // the general form (strings, bytes, lists, maps).
  static bool scalar_from_cell(const ValueVector& column, size_t row, ScalarHashKey& out);

  Kind kind() const { return kind_; }
  bool as_bool() const { return bits_ != 0; }
  uint64_t as_int64() const { return bits_; }
  std::string_view text() const { return text_.as_string(); }
  std::span<const HashKey> parts() const { return parts_; }
  // For reusing one composite across rows: assign parts in place, keeping the capacity.
  std::vector<HashKey>& mutable_parts() {
    kind_ = Kind::Composite;
    return parts_;
  }
  bool is_scalar() const { return kind_ == Kind::Null || kind_ == Kind::Bool || kind_ == Kind::Int64; }
  ScalarHashKey scalar() const { return {bits_, static_cast<uint8_t>(kind_)}; }

  friend bool operator==(const HashKey& a, const HashKey& b);
  template <typename H>
  friend H AbslHashValue(H h, const HashKey& k) {
    switch (k.kind_) {
      case Kind::String: return H::combine(std::move(h), k.kind_, k.text());
      case Kind::Composite: {
        h = H::combine(std::move(h), k.kind_, k.parts_.size());
        for (const HashKey& part : k.parts_) h = H::combine(std::move(h), part);
        return h;
      }
      default: return H::combine(std::move(h), k.kind_, k.bits_);
    }
  }

 private:
  HashKey(Kind kind, uint64_t bits) : kind_(kind), bits_(bits) {}

  Kind kind_ = Kind::Null;
  uint64_t bits_ = 0;
  Value text_;                  // String: a string value holding the text (shared, not copied)
  std::vector<HashKey> parts_;  // Composite
};

}  // namespace tessarn
