#pragma once
// Test input for operators: a source that emits chunks built from rows of Values (with an optional
// selection each), counts how often it is pulled and reset, and can fail at a given pull. drain()
// collects an operator's live rows and checks the chunk invariant on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "common/value.h"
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

struct Batch {
  Rows rows;
  std::optional<std::vector<uint16_t>> selection;
};

// A chunk with one column per type holding `rows` (row i, column c = rows[i][c]).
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

class RowsSource : public Operator {
 public:
  RowsSource(std::vector<LogicalType> types, std::vector<Batch> batches)
      : types_(std::move(types)), batches_(std::move(batches)) {}

  // The pull with this index (0-based, counted since the last reset) reports `error` instead.
  void fail_at(size_t pull, OperatorError error) { failure_ = std::make_pair(pull, std::move(error)); }

  OperatorResult next() override {
    size_t pull = pulls_since_reset_++;
    ++pulls_;
    if (failure_ && failure_->first == pull) return failure_->second;
    if (position_ >= batches_.size()) return OperatorResult::end();
    const Batch& batch = batches_[position_++];
    return make_chunk(types_, batch.rows, batch.selection);
  }
  void reset() override {
    ++resets_;
    position_ = 0;
    pulls_since_reset_ = 0;
  }
  const char* name() const override { return "RowsSource"; }

  int pulls() const { return pulls_; }
  int resets() const { return resets_; }

 private:
  std::vector<LogicalType> types_;
  std::vector<Batch> batches_;
  std::optional<std::pair<size_t, OperatorError>> failure_;
  size_t position_ = 0;
  size_t pulls_since_reset_ = 0;
  int pulls_ = 0;
  int resets_ = 0;
};

// Owns a RowsSource for an operator while the test keeps a pointer to watch it.
inline std::pair<OperatorPtr, RowsSource*> source(std::vector<LogicalType> types, std::vector<Batch> batches) {
  auto owned = std::make_unique<RowsSource>(std::move(types), std::move(batches));
  RowsSource* watch = owned.get();
  return {std::move(owned), watch};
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

inline void expect_invariant(const DataChunk& chunk) {
  for (size_t c = 0; c < chunk.columns.size(); ++c)
    EXPECT_EQ(chunk.columns[c].len(), chunk.count) << "column " << c << " has a different number of rows";
  if (chunk.selection) {
    for (uint16_t r : *chunk.selection) EXPECT_LT(r, chunk.count);
  }
}

// Pulls `op` to the end; fails the test on an error. Every chunk is checked for the invariant.
inline Rows drain(Operator& op, std::vector<size_t>* chunk_sizes = nullptr) {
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
