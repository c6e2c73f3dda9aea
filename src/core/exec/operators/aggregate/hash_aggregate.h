#pragma once
// HashAggregateOperator: groups its input by the values of some columns and emits one row per
// group: the key parts first (in grouping-column order), then one value per aggregate. Consumes the
// child completely on the first next(), then emits the groups in chunks of at most 2048 rows, in
// the order the groups first appeared. Without grouping columns an empty input still yields one row
// of empty aggregates; with grouping columns it yields no row.

#include <optional>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"
#include "core/exec/operators/aggregate/group_table.h"

namespace tessarn {

class HashAggregateOperator : public Operator {
 public:
  // `output_types`: one per grouping column, then one per aggregate.
  HashAggregateOperator(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateExpr> aggregates,
                        std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "HashAggregate"; }

 private:
  OperatorPtr child_;
  std::vector<size_t> group_columns_;
  std::vector<AggregateExpr> aggregates_;
  std::vector<LogicalType> output_types_;
  std::optional<GroupTable> table_;  // made at the first next()

  bool aggregated_ = false;
  size_t next_group_ = 0;  // next group to emit
};

}  // namespace tessarn
