#pragma once
// ArgumentOperator: the leaf of a correlated sub-plan (an EXISTS block). It yields the one outer
// row it was last bound to, once per reset, so the sub-plan's pattern expands from the outer row's
// nodes. The owner binds a row, resets the sub-plan and pulls it; the bound chunk must outlive the
// pull.

#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"

namespace tessarn {

class ArgumentOperator final : public Operator {
 public:
  explicit ArgumentOperator(std::vector<LogicalType> types) : types_(std::move(types)) {}

  void bind(const DataChunk& chunk, size_t row) {
    chunk_ = &chunk;
    row_ = row;
  }

  OperatorResult next() override;
  void reset() override { done_ = false; }
  const char* name() const override { return "Argument"; }

 private:
  std::vector<LogicalType> types_;
  const DataChunk* chunk_ = nullptr;
  size_t row_ = 0;
  bool done_ = false;
};

// A sub-plan over an argument row, answering whether the bound row has at least one match. One
// thread uses it at a time.
struct SubqueryPlan {
  OperatorPtr root;
  ArgumentOperator* argument = nullptr;  // owned by the tree under `root`

  // Whether the sub-plan yields a row for physical row `row` of `chunk`; an error reads as no row.
  bool has_row(const DataChunk& chunk, size_t row);
};

}  // namespace tessarn
