/*
 * Builds hash-join keys from values and column cells and compares them. from_value maps each value
 * kind onto the five key variants, recursing through lists and maps. from_cell first tries
 * scalar_from_cell, which reads Null, Bool and Int64 keys straight from typed vectors, and falls
 * back to from_value for the rest. Equality and hashing both check the variant first, then the
 * payload.
 */
#include "core/exec/operators/hash_key.h"

#include <bit>

namespace tessarn {

HashKey HashKey::string(std::string_view text) {
  HashKey key(Kind::String, 0);
  // The key keeps the text inside a string Value; from_value's String case reuses the value itself
  // rather than building one.
  key.text_ = Value::string(text);
  return key;
}

HashKey HashKey::composite(std::vector<HashKey> parts) {
  HashKey key(Kind::Composite, 0);
  key.parts_ = std::move(parts);
  return key;
}

HashKey HashKey::from_value(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return null();
    case ValueKind::Bool: return boolean(value.as_bool());
    case ValueKind::Int64: return int64(static_cast<uint64_t>(value.as_int64()));
    // The float is keyed by its IEEE bit pattern, so 1.0 and the integer 1 give different keys.
    case ValueKind::Float64: return int64(std::bit_cast<uint64_t>(value.as_float64()));
    case ValueKind::Timestamp: return int64(static_cast<uint64_t>(value.as_timestamp().micros));
    case ValueKind::String: {
      HashKey key(Kind::String, 0);
      key.text_ = value;
      return key;
    }
    // Bytes become a String key of their debug text, so two byte values with equal debug text give
    // one key.
    case ValueKind::Bytes: return string(value.debug());
    case ValueKind::List: {
      std::vector<HashKey> parts;
      parts.reserve(value.as_list().size());
      for (const Value& element : value.as_list()) parts.push_back(from_value(element));
      return composite(std::move(parts));
    }
    case ValueKind::Map: {
      // Map entries are kept sorted by key and keys are unique, so this order is canonical: two
      // maps with the same entries give equal keys.
      std::vector<HashKey> parts;
      parts.reserve(value.as_map().size());
      for (const MapEntry& entry : value.as_map())
        parts.push_back(composite({string(entry.key.text()), from_value(entry.value)}));
      return composite(std::move(parts));
    }
  }
  // Reached only for a kind not handled above; such a value keys as Null.
  return null();
}

bool HashKey::scalar_from_cell(const ValueVector& column, size_t row, ScalarHashKey& out) {
  auto set = [&](Kind kind, uint64_t bits) {
    out = {bits, static_cast<uint8_t>(kind)};
    return true;
  };
  // Null cells, and rows past the column's length, key as Null.
  if (column.is_null(row) || row >= column.len()) return set(Kind::Null, 0);
  switch (column.kind()) {
    case VectorKind::Bool: return set(Kind::Bool, column.bools()[row] != 0);
    case VectorKind::Int64: return set(Kind::Int64, static_cast<uint64_t>(column.ints()[row]));
    case VectorKind::Float64: return set(Kind::Int64, std::bit_cast<uint64_t>(column.floats()[row]));
    case VectorKind::NodeId:
    case VectorKind::EdgeId: return set(Kind::Int64, column.ids()[row]);
    // String columns return false so the caller takes the general path.
    case VectorKind::String: return false;
    case VectorKind::Generic: {
      const Value& v = column.values()[row];
      switch (v.kind()) {
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Int64:
        case ValueKind::Float64:
        // These scalar kinds go through from_value and then scalar(), so they get exactly the key
        // from_value would give.
        case ValueKind::Timestamp: {
          HashKey key = from_value(v);
          out = key.scalar();
          return true;
        }
        default: return false;
      }
    }
  }
  return false;
}

HashKey HashKey::from_cell(const ValueVector& column, size_t row) {
  ScalarHashKey scalar;
  if (scalar_from_cell(column, row, scalar)) return HashKey(static_cast<Kind>(scalar.kind), scalar.bits);
  return from_value(column.values()[row]);
}

bool operator==(const HashKey& a, const HashKey& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case HashKey::Kind::String: return a.text() == b.text();
    // Composites compare part by part through this operator, so equal keys need the same length
    // and an equal key at every position.
    case HashKey::Kind::Composite: return a.parts_ == b.parts_;
    // Null, Bool and Int64 compare only bits; every Null carries bits 0, so two NULLs are equal.
    default: return a.bits_ == b.bits_;
  }
}

}  // namespace tessarn
