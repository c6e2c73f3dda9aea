#pragma once
// OPTIONAL MATCH from bound variables: for each input chunk the block (a sub-plan over the chunk's
// rows) is run once, and each input row comes out once per match, extended by the match's new
// variables, or once with NULLs when it has none. Rows keep their input order.

#include <cstddef>
#include <memory>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/argument.h"

namespace tessarn {

class OptionalApplyOperator : public Operator {
 public:
  // `picks`: the block's output column of each new variable; `output_types`: the input's columns,
  // then one per pick.
  OptionalApplyOperator(OperatorPtr child, std::shared_ptr<SubqueryPlan> block, std::vector<size_t> picks,
                        std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "OptionalApply"; }

 private:
  std::optional<OperatorError> extend(const DataChunk& input);

  OperatorPtr child_;
  std::shared_ptr<SubqueryPlan> block_;
  std::vector<size_t> picks_;
  std::vector<LogicalType> output_types_;
  std::vector<DataChunk> output_;
  size_t next_output_ = 0;
};

}  // namespace tessarn
