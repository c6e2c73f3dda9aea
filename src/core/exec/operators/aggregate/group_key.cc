/*
 * Converts grouping values, whether boxed Values or cells of typed column vectors, into
 * GroupKeyParts and back. Scalars are stored as 64 raw bits tagged with a kind, so hashing and
 * equality compare plain integers. Every other value becomes a Text part holding a string.
 */
#include "core/exec/operators/aggregate/group_key.h"

namespace tessarn {

GroupKeyPart GroupKeyPart::from_value(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return GroupKeyPart();
    case ValueKind::Bool: return GroupKeyPart(Kind::Bool, value.as_bool() ? 1 : 0);
    case ValueKind::Int64: return GroupKeyPart(Kind::Int64, static_cast<uint64_t>(value.as_int64()));
    // Floats are keyed by bit pattern, so 0.0 and -0.0 form separate groups, while NaNs group
    // together only when their bits are identical.
    case ValueKind::Float64: return GroupKeyPart(Kind::Float64, std::bit_cast<uint64_t>(value.as_float64()));
    default: break;
  }
  GroupKeyPart part(Kind::Text, 0);
  // Strings are kept as they are; any other kind (list, map, timestamp, bytes) is keyed by its
  // debug text.
  part.text_ = value.kind() == ValueKind::String ? value : Value::string(value.debug());
  return part;
}

GroupKeyPart GroupKeyPart::from_cell(const ValueVector& column, size_t row) {
  if (column.is_null(row) || row >= column.len()) return GroupKeyPart();
  switch (column.kind()) {
    case VectorKind::Bool: return GroupKeyPart(Kind::Bool, column.bools()[row] != 0);
    case VectorKind::Int64: return GroupKeyPart(Kind::Int64, static_cast<uint64_t>(column.ints()[row]));
    case VectorKind::Float64: return GroupKeyPart(Kind::Float64, std::bit_cast<uint64_t>(column.floats()[row]));
    case VectorKind::NodeId:
    // Node and edge identifiers become Int64 parts, so they take the same integer lookup paths as
    // integers do.
    case VectorKind::EdgeId: return GroupKeyPart(Kind::Int64, column.ids()[row]);
    case VectorKind::String:
    case VectorKind::Generic: return from_value(column.values()[row]);
  }
  return GroupKeyPart();
}

Value GroupKeyPart::to_value() const {
  switch (kind_) {
    case Kind::Null: return Value::null();
    case Kind::Bool: return Value::boolean(bits_ != 0);
    case Kind::Int64: return Value::integer(static_cast<int64_t>(bits_));
    case Kind::Float64: return Value::floating(std::bit_cast<double>(bits_));
    case Kind::Text: return text_;
  }
  return Value::null();
}

}  // namespace tessarn
