/*
 * Implements the helpers the write operators share: error wording for an identifier column's role,
 * resolving a property value from a row or a constant, reading an Int64 identifier out of a chunk,
 * wrapping store refusals as execution errors, and building one-row count chunks. read_identifier
 * relies on the two role-to-text helpers, and count_chunk relies on finish_row, which pads short
 * columns with NULL before it counts a row.
 */
#include "core/exec/operators/mutation_support.h"

namespace tessarn {
namespace {

// Each label ends in a space so that read_identifier can append the column index, e.g. role From
// and column 3 give "from column 3"; the empty string after the switch is reached only by a value
// outside the enum.
const char* column_label(IdColumn role) {
  switch (role) {
    case IdColumn::Node: return "node column ";
    case IdColumn::Edge: return "edge column ";
    case IdColumn::Entity: return "entity column ";
    case IdColumn::From: return "from column ";
    case IdColumn::To: return "to column ";
  }
  return "";
}

// From and To fall under the default, so they are reported as node IDs, just as Node is.
const char* expected_text(IdColumn role) {
  switch (role) {
    case IdColumn::Edge: return "Int64 (edge ID)";
    case IdColumn::Entity: return "Int64 (entity ID)";
    default: return "Int64 (node ID)";
  }
}

}  // namespace

OperatorError read_only() { return OperatorError::execution("This query cannot change the graph"); }

Value PropertySource::resolve(const DataChunk& chunk, size_t row) const {
  if (!column_) return constant_;
  if (*column_ >= chunk.columns.size()) return Value();
  return chunk.columns[*column_].get_value(row).value_or(Value());
}

std::optional<OperatorError> read_identifier(const DataChunk& chunk, size_t column, size_t row, IdColumn role,
                                             uint64_t& id) {
  std::optional<Value> value;
  if (column < chunk.columns.size()) value = chunk.columns[column].get_value(row);
  if (!value) return OperatorError::column_not_found(column_label(role) + std::to_string(column));
  if (value->kind() != ValueKind::Int64) return OperatorError::type_mismatch(expected_text(role), value->debug());
  // The signed value is cast to unsigned, so a negative Int64 becomes a large id here rather than
  // an error.
  id = static_cast<uint64_t>(value->as_int64());
  return std::nullopt;
}

OperatorError refused(const Error& error) { return OperatorError::execution(error.render()); }

DataChunk count_chunk(const std::vector<LogicalType>& types, int64_t count) {
  auto builder = DataChunkBuilder::with_capacity(types, 1);
  // With no columns nothing is pushed, but finish_row still counts the row, which gives a one-row
  // chunk with zero columns.
  if (!builder.columns.empty()) builder.columns[0].push_value(Value::integer(count));
  finish_row(builder);
  return std::move(builder).finish();
}

void finish_row(DataChunkBuilder& builder) {
  for (ValueVector& column : builder.columns) {
    // A column whose length is at most builder.count still lacks this row and gets NULL; e.g. with
    // count 2, a column of length 2 gets a NULL, while one of length 3 already holds the row and
    // is left alone.
    if (column.len() <= builder.count) column.push_null();
  }
  ++builder.count;
}

}  // namespace tessarn
