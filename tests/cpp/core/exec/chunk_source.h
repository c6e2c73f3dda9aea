#pragma once
// Test helpers for operators: ChunkSource replays fixed batches of rows as chunks (optionally with
// a selection, optionally ending in an error), and drain() pulls an operator to its end and
// returns the live rows it produced together with the chunk sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/logical_type.h"
#include "common/value.h"
#include "core/exec/data_chunk.h"
#include "core/exec/operator.h"

namespace tessarn::testing {

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// An Operator over fixed data. Each batch becomes one chunk built with push_value, so the column
// types decide the storage kinds exactly as in a real plan. Replays from the start after reset().
class ChunkSource : public Operator {
 public:
  struct Batch {
    Rows rows;
    std::optional<std::vector<uint16_t>> selection;  // physical rows that stay live
  };

  ChunkSource(std::vector<LogicalType> types, std::vector<Batch> batches)
      : types_(std::move(types)), batches_(std::move(batches)) {}

  // Splits `rows` into chunks of at most `rows_per_chunk` rows (one empty chunk stream for no rows).
  static std::unique_ptr<ChunkSource> from_rows(std::vector<LogicalType> types, const Rows& rows,
                                                size_t rows_per_chunk = kChunkCapacity) {
    std::vector<Batch> batches;
    for (size_t start = 0; start < rows.size(); start += rows_per_chunk) {
      size_t end = std::min(rows.size(), start + rows_per_chunk);
      batches.push_back({Rows(rows.begin() + start, rows.begin() + end), std::nullopt});
    }
    return std::make_unique<ChunkSource>(std::move(types), std::move(batches));
  }

  // After the batches, report `error` instead of the end of the stream.
  void fail_at_end(OperatorError error) { error_ = std::move(error); }

  OperatorResult next() override {
    ++next_calls_;
    if (position_ < batches_.size()) return build(batches_[position_++]);
    if (error_) return *error_;
    return OperatorResult::end();
  }
  void reset() override {
    position_ = 0;
    ++resets_;
  }
  const char* name() const override { return "ChunkSource"; }

  size_t resets() const { return resets_; }
  size_t next_calls() const { return next_calls_; }

 private:
  DataChunk build(const Batch& batch) const {
    DataChunk chunk = DataChunk::with_capacity(types_, batch.rows.size());
    for (const Row& row : batch.rows) {
      for (size_t c = 0; c < chunk.columns.size(); ++c)
        chunk.columns[c].push_value(c < row.size() ? row[c] : Value::null());
    }
    chunk.count = batch.rows.size();
    chunk.selection = batch.selection;
    return chunk;
  }

  std::vector<LogicalType> types_;
  std::vector<Batch> batches_;
  std::optional<OperatorError> error_;
  size_t position_ = 0;
  size_t resets_ = 0;
  size_t next_calls_ = 0;
};

// The live rows of one chunk, read with get_value. Checks the chunk invariant on the way.
inline Rows chunk_rows(const DataChunk& chunk) {
  Rows rows;
  for (const ValueVector& column : chunk.columns) EXPECT_EQ(column.len(), chunk.count) << "column length";
  chunk.for_each_selected([&](size_t r) {
    Row row;
    for (const ValueVector& column : chunk.columns) {
      std::optional<Value> v = column.get_value(r);
      EXPECT_TRUE(v.has_value()) << "row " << r << " missing from a column";
      row.push_back(v ? *v : Value::null());
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

struct Drained {
  Rows rows;                        // every live row, in output order
  std::vector<size_t> chunk_sizes;  // live rows per chunk
  std::optional<OperatorError> error;
};

// Pulls `op` until the end or an error (at most `max_chunks` chunks, against runaway operators),
// then checks that a further call still reports the end.
inline Drained drain(Operator& op, size_t max_chunks = 100000) {
  Drained out;
  for (size_t i = 0; i < max_chunks; ++i) {
    OperatorResult r = op.next();
    if (r.is_error()) {
      out.error = r.take_error();
      return out;
    }
    if (r.is_end()) {
      EXPECT_TRUE(op.next().is_end()) << op.name() << " must keep reporting the end";
      return out;
    }
    DataChunk chunk = r.take_chunk();
    out.chunk_sizes.push_back(chunk.row_count());
    for (Row& row : chunk_rows(chunk)) out.rows.push_back(std::move(row));
  }
  ADD_FAILURE() << op.name() << " did not end";
  return out;
}

// Debug texts of a row, for readable failure messages and order-insensitive comparisons.
inline std::string row_text(const Row& row) {
  std::string out = "(";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += ", ";
    out += row[i].debug();
  }
  return out + ")";
}

inline std::vector<std::string> row_texts(const Rows& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(row_text(row));
  return out;
}

}  // namespace tessarn::testing
