/*
 * Builds the hash key of a Value. Scalar payloads go into the 64-bit field, and text kinds keep a
 * String value.
 */
#include "core/exec/hashable_value.h"

namespace tessarn {

HashableValue HashableValue::from(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return HashableValue(Kind::Null, 0, Value());
    case ValueKind::Bool: return HashableValue(Kind::Bool, value.as_bool() ? 1 : 0, Value());
    // The integer's bits are kept unchanged through the unsigned cast, and as_int64() casts them
    // back.
    case ValueKind::Int64: return HashableValue(Kind::Int64, static_cast<uint64_t>(value.as_int64()), Value());
    case ValueKind::Float64:
      return HashableValue(Kind::Float64, std::bit_cast<uint64_t>(value.as_float64()), Value());
    case ValueKind::String: return HashableValue(Kind::String, 0, value);
    default: break;
  }
  // Every remaining kind is keyed by its debug text, so two values with equal debug text count as
  // one key.
  return HashableValue(Kind::Other, 0, Value::string(value.debug()));
}

}  // namespace tessarn
