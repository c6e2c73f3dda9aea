/*
 * Builds chunks and builders that start with one empty column per logical type, each with room for
 * `capacity` rows. It also lists a chunk's live rows and its column types. A builder is filled
 * through append_row, which copies column values only. The caller bumps count, and finish() moves
 * the columns and count into a new chunk that has no selection.
 */
#include "core/exec/data_chunk.h"

namespace tessarn {
namespace {

std::vector<ValueVector> make_columns(std::span<const LogicalType> types, size_t capacity) {
  std::vector<ValueVector> columns;
  columns.reserve(types.size());
  for (const LogicalType& type : types) columns.push_back(ValueVector::with_capacity(type, capacity));
  return columns;
}

}  // namespace

DataChunk DataChunk::with_capacity(std::span<const LogicalType> types, size_t capacity) {
  DataChunk chunk;
  chunk.columns = make_columns(types, capacity);
  chunk.capacity = capacity;
  return chunk;
}

std::vector<size_t> DataChunk::selected_indices() const {
  std::vector<size_t> rows;
  rows.reserve(row_count());
  for_each_selected([&](size_t row) { rows.push_back(row); });
  return rows;
}

std::vector<LogicalType> DataChunk::column_types() const {
  std::vector<LogicalType> types;
  types.reserve(columns.size());
  for (const ValueVector& column : columns) types.push_back(column.data_type());
  return types;
}

DataChunkBuilder DataChunkBuilder::with_capacity(std::span<const LogicalType> types, size_t capacity) {
  DataChunkBuilder builder;
  builder.columns = make_columns(types, capacity);
  builder.capacity = capacity;
  return builder;
}

// Copies only as many columns as both sides have. With 3 source columns, first_column 2 and a
// 4-column builder, source columns 0 and 1 land in builder columns 2 and 3, and source column 2 is
// skipped. count is left unchanged.
void DataChunkBuilder::append_row(const DataChunk& source, size_t row, size_t first_column) {
  for (size_t c = 0; c < source.columns.size() && first_column + c < columns.size(); ++c)
    source.columns[c].copy_row_to(row, columns[first_column + c]);
}

DataChunk DataChunkBuilder::finish() && {
  DataChunk chunk;
  chunk.columns = std::move(columns);
  chunk.count = count;
  chunk.capacity = capacity;
  return chunk;
}

}  // namespace tessarn
