#pragma once
// Test helpers for operators: ChunkSource replays fixed batches of rows as chunks (optionally with
// a selection, optionally failing at a given pull or at the end) and counts its pulls and resets;
// drain() pulls an operator to its end and returns the live rows it produced with the chunk
// sizes, drain_rows() returns the rows alone and fails the test on an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/logical_type.h"
#include "common/value.h"
#include "core/exec/data_chunk.h"
#include "core/exec/operator.h"

namespace tessarn {
// Readable failure output for values.
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.debug(); }
}  // namespace tessarn

namespace tessarn::testing {

using Row = std::vector<Value>;
using Rows = std::vector<Row>;

inline Value I(int64_t v) { return Value::integer(v); }
inline Value F(double v) { return Value::floating(v); }
inline Value S(std::string_view v) { return Value::string(v); }
inline Value B(bool v) { return Value::boolean(v); }
inline Value Null() { return Value::null(); }

// A chunk with one column per type holding `rows` (row i, column c = rows[i][c]; a short row is
// padded with NULL), built with push_value so the types decide the storage kinds.
inline DataChunk make_chunk(const std::vector<LogicalType>& types, const Rows& rows,
                            std::optional<std::vector<uint16_t>> selection = std::nullopt) {
  DataChunk chunk = DataChunk::with_capacity(types, rows.size());
  for (const Row& row : rows) {
    for (size_t c = 0; c < types.size(); ++c) chunk.columns[c].push_value(c < row.size() ? row[c] : Value::null());
  }
  chunk.count = rows.size();
  chunk.selection = std::move(selection);
  return chunk;
}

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
  // The pull with this index (0-based, counted since the last reset) reports `error` instead.
  void fail_at(size_t pull, OperatorError error) { failure_ = std::make_pair(pull, std::move(error)); }

  OperatorResult next() override {
    ++next_calls_;
    size_t pull = pulls_since_reset_++;
    if (failure_ && failure_->first == pull) return failure_->second;
    if (position_ < batches_.size()) {
      const Batch& batch = batches_[position_++];
      return make_chunk(types_, batch.rows, batch.selection);
    }
    if (error_) return *error_;
    return OperatorResult::end();
  }
  void reset() override {
    position_ = 0;
    pulls_since_reset_ = 0;
    ++resets_;
  }
  const char* name() const override { return "ChunkSource"; }

  int resets() const { return resets_; }
  int pulls() const { return static_cast<int>(next_calls_); }
  size_t next_calls() const { return next_calls_; }

 private:
  std::vector<LogicalType> types_;
  std::vector<Batch> batches_;
  std::optional<OperatorError> error_;
  std::optional<std::pair<size_t, OperatorError>> failure_;
  size_t position_ = 0;
  size_t pulls_since_reset_ = 0;
  int resets_ = 0;
  size_t next_calls_ = 0;
};

using Batch = ChunkSource::Batch;

// Owns a ChunkSource for an operator while the test keeps a pointer to watch it.
inline std::pair<OperatorPtr, ChunkSource*> source(std::vector<LogicalType> types, std::vector<Batch> batches) {
  auto owned = std::make_unique<ChunkSource>(std::move(types), std::move(batches));
  ChunkSource* watch = owned.get();
  return {std::move(owned), watch};
}

inline void expect_invariant(const DataChunk& chunk) {
  for (size_t c = 0; c < chunk.columns.size(); ++c)
    EXPECT_EQ(chunk.columns[c].len(), chunk.count) << "column " << c << " has a different number of rows";
  if (chunk.selection) {
    for (uint16_t r : *chunk.selection) EXPECT_LT(r, chunk.count);
  }
}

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

// The live rows of one chunk; a cell that cannot be read shows as the text "<absent>".
inline Rows live_rows(const DataChunk& chunk) {
  Rows rows;
  chunk.for_each_selected([&](size_t r) {
    Row row;
    for (const ValueVector& column : chunk.columns) row.push_back(column.get_value(r).value_or(S("<absent>")));
    rows.push_back(std::move(row));
  });
  return rows;
}

// Pulls `op` to the end and returns its live rows; fails the test on an error. Every chunk is
// checked for the invariant; `chunk_sizes`, when given, receives the live rows per chunk.
inline Rows drain_rows(Operator& op, std::vector<size_t>* chunk_sizes = nullptr) {
  Rows all;
  for (;;) {
    OperatorResult result = op.next();
    if (result.is_end()) break;
    if (result.is_error()) {
      ADD_FAILURE() << "unexpected error: " << result.error().to_error().render();
      break;
    }
    expect_invariant(result.chunk());
    if (chunk_sizes) chunk_sizes->push_back(result.chunk().row_count());
    for (Row& row : live_rows(result.chunk())) all.push_back(std::move(row));
  }
  return all;
}

// One column of `rows`.
inline std::vector<Value> column_of(const Rows& rows, size_t c) {
  std::vector<Value> out;
  for (const Row& row : rows) out.push_back(row.at(c));
  return out;
}

}  // namespace tessarn::testing
