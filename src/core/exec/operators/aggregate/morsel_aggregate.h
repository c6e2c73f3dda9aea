#pragma once
// MorselAggregateOperator: a grouped or whole-input aggregation over a pipeline run by morsels
// (see MorselRunner). Each copy folds the rows of a task (kMorselsPerTable consecutive morsels)
// into a group table of its own; the calling thread merges the tasks' tables in task order, so
// groups appear in the order of their first rows and every aggregate is what one thread computes:
// results do not depend on the thread count. Then it emits like HashAggregateOperator: one row per group (one row without grouping
// columns, also for an empty input), in chunks of at most 2048 rows.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/interrupt.h"
#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"
#include "core/exec/operators/aggregate/group_table.h"
#include "core/exec/operators/morsel_runner.h"

namespace tessarn {

class MorselAggregateOperator final : public Operator {
 public:
  // Every aggregate must be AggregateState::mergeable. `output_types`: one per grouping column,
  // then one per aggregate.
  MorselAggregateOperator(std::vector<PipelineCopy> copies, Interrupt* interrupt, std::unique_ptr<Interrupt> helper_stop,
                          std::vector<size_t> group_columns, std::vector<AggregateExpr> aggregates,
                          std::vector<LogicalType> output_types);

  // Morsels folded into one table: fewer tables to make and merge, still many tasks to share.
  static constexpr size_t kMorselsPerTable = 8;

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "MorselAggregate"; }

 private:
  std::vector<size_t> group_columns_;
  std::vector<AggregateExpr> aggregates_;
  std::vector<LogicalType> output_types_;
  // Tables of merged morsels, cleared, for the next morsels (allocation dominates a small morsel).
  std::mutex spare_mu_;
  std::vector<GroupTable> spare_ ABSL_GUARDED_BY(spare_mu_);
  // Declared after what the tables point to, so a helper's table never outlives it.
  MorselRunner<GroupTable> runner_;
  std::optional<GroupTable> table_;  // the merged groups, made at the first next()
  bool aggregated_ = false;
  bool failed_ = false;  // a morsel failed: the run is over
  size_t next_group_ = 0;  // next group to emit
};

}  // namespace tessarn
