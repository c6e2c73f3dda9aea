#pragma once
// DataChunk: the batch of rows operators pass upwards. Columns hold `count` physical rows each; an
// optional selection of 16-bit row indexes says which rows are live and in what order (a filter
// attaches one instead of moving data). Chunks move from child to parent and are never shared.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/value_vector.h"

namespace tessarn {

// The standard number of rows per chunk (scans, expansions, sort output).
inline constexpr size_t kChunkCapacity = 2048;
// Selection entries are 16 bits wide, so a chunk that may be filtered holds at most this many rows.
inline constexpr size_t kMaxChunkRows = 65536;

struct DataChunk {
  std::vector<ValueVector> columns;
  std::optional<std::vector<uint16_t>> selection;
  uint64_t count = 0;
  uint64_t capacity = 0;

  DataChunk() = default;
  DataChunk(DataChunk&&) noexcept = default;
  DataChunk& operator=(DataChunk&&) noexcept = default;
  DataChunk(const DataChunk&) = delete;
  DataChunk& operator=(const DataChunk&) = delete;

  static DataChunk with_capacity(std::span<const LogicalType> types, size_t capacity);

  // Live rows: the selection's length, or `count` without one.
  size_t row_count() const { return selection ? selection->size() : count; }
  // The physical index of the i-th live row.
  size_t selected_row(size_t i) const { return selection ? (*selection)[i] : i; }
  // Calls f(physical_row) for each live row in live order.
  template <typename F>
  void for_each_selected(F&& f) const {
    if (selection) {
      for (uint16_t row : *selection) f(static_cast<size_t>(row));
    } else {
      for (size_t row = 0; row < count; ++row) f(row);
    }
  }
  // The physical rows in live order, materialised (for callers that need a list).
  std::vector<size_t> selected_indices() const;

  std::vector<LogicalType> column_types() const;
};

// Assembles output rows one at a time for operators that copy rows (sort, join, aggregates, ...):
// append to every column, then bump `count` once per complete row, and hand it on with finish().
struct DataChunkBuilder {
  std::vector<ValueVector> columns;
  std::optional<std::vector<uint16_t>> selection;  // always empty; kept so the shapes match
  uint64_t count = 0;
  uint64_t capacity = 0;

  static DataChunkBuilder with_capacity(std::span<const LogicalType> types, size_t capacity);

  // Copies live row `row` (a physical index) of every column of `source` onto the columns
  // starting at `first_column`.
  void append_row(const DataChunk& source, size_t row, size_t first_column = 0);
  DataChunk finish() &&;
};

}  // namespace tessarn
