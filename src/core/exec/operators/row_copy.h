#pragma once
// Copying cells between chunks for operators that assemble output rows. A cell that cannot be read
// (column beyond the chunk, row beyond the column) becomes NULL, so every output column keeps one
// entry per row; equal storage kinds copy the raw element, other pairs convert through Values.

#include <cstddef>

#include "core/exec/data_chunk.h"
#include "core/exec/value_vector.h"

namespace tessarn {

inline void append_cell(const DataChunk& source, size_t column, size_t row, ValueVector& destination) {
  if (column >= source.columns.size()) {
    destination.push_null();
    return;
  }
  const ValueVector& from = source.columns[column];
  if (from.is_null(row) || row >= from.len()) {
    destination.push_null();
  } else if (from.kind() == destination.kind()) {
    from.copy_row_to(row, destination);
  } else {
    destination.push_value(*from.get_value(row));
  }
}

// Appends physical row `row` of `source` to every column of `builder` (column i from column i) and
// counts the row.
inline void append_full_row(const DataChunk& source, size_t row, DataChunkBuilder& builder) {
  for (size_t c = 0; c < builder.columns.size(); ++c) append_cell(source, c, row, builder.columns[c]);
  ++builder.count;
}

}  // namespace tessarn
