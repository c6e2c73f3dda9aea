#pragma once
// SimpleAggregateOperator: folds its whole input into one row of aggregate values (aggregates
// without grouping). Consumes the child completely on the first next(), then emits exactly one row
// (also for an empty input: 0 for counts and integer sums, NULL for averages and extremes, an empty
// list for collections) and reports the end afterwards.

#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"
#include "core/exec/operators/aggregate/aggregate_state.h"

namespace tessarn {

class SimpleAggregateOperator : public Operator {
 public:
  // `output_types` has one entry per aggregate: aggregate i goes to column i.
  SimpleAggregateOperator(OperatorPtr child, std::vector<AggregateExpr> aggregates,
                          std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "SimpleAggregate"; }

 private:
  OperatorPtr child_;
  std::vector<AggregateExpr> aggregates_;
  std::vector<LogicalType> output_types_;
  std::vector<AggregateState> states_;  // one per aggregate
  bool done_ = false;
};

}  // namespace tessarn
