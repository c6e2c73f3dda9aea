#pragma once
// ArgumentOperator: the leaf of a correlated sub-plan (an EXISTS block). It yields the outer rows it
// was last bound to (one row, or every live row of an outer chunk), once per reset, each extended by
// its physical row number in the outer chunk, so the sub-plan's pattern expands from the outer
// rows' nodes and its results say which outer row they belong to. The owner binds rows, resets the
// sub-plan and pulls it; the bound chunk must outlive the pull.

#include <memory>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/exists_end_set.h"

namespace tessarn {

class ArgumentOperator final : public Operator {
 public:
  // `types`: the outer columns' types; the row number column (Int64) follows them.
  explicit ArgumentOperator(std::vector<LogicalType> types);

  void bind_row(const DataChunk& chunk, size_t row);
  void bind_chunk(const DataChunk& chunk);

  OperatorResult next() override;
  void reset() override { done_ = false; }
  const char* name() const override { return "Argument"; }

 private:
  std::vector<LogicalType> types_;
  const DataChunk* chunk_ = nullptr;
  std::vector<size_t> rows_;  // physical rows of chunk_ to yield
  bool done_ = false;
};

// The leaf of a query without MATCH: one row of one Int64 column (0), once per reset.
class SingleRowOperator final : public Operator {
 public:
  OperatorResult next() override;
  void reset() override { done_ = false; }
  const char* name() const override { return "SingleRow"; }

 private:
  bool done_ = false;
};

// A sub-plan over argument rows, answering which outer rows have at least one match. One thread
// uses it at a time.
struct SubqueryPlan {
  OperatorPtr root;
  ArgumentOperator* argument = nullptr;  // owned by the tree under `root`
  size_t row_column = 0;                 // the outer row number in the root's output
  // For a block asking for one edge to a node of its own conditions: answers in place of the
  // plan once enough rows have asked (exists_end_set.h).
  std::unique_ptr<ExistsEndSet> end_set;

  // Whether the sub-plan yields a row for physical row `row` of `chunk`; an error reads as no row.
  bool has_row(const DataChunk& chunk, size_t row);
  // Whether physical row `row` of `chunk` has a match, answering every live row of the chunk in
  // one run of the sub-plan the first time a chunk of a new `serial` is asked about.
  bool row_matches(const DataChunk& chunk, size_t row, uint64_t serial);

 private:
  std::vector<uint8_t> matched_;
  uint64_t matched_serial_ = ~uint64_t{0};
  std::vector<size_t> rows_;     // the live rows of the chunk asked about
  std::vector<uint8_t> found_;  // by position in rows_
};

}  // namespace tessarn
