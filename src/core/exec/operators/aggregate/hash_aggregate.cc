/*
 * Drives a GroupTable: the first next() drains the child into it, and every call after that emits
 * the next slice of groups, tracked by next_group_.
 */
#include "core/exec/operators/aggregate/hash_aggregate.h"

namespace tessarn {

HashAggregateOperator::HashAggregateOperator(OperatorPtr child, std::vector<size_t> group_columns,
                                             std::vector<AggregateExpr> aggregates,
                                             std::vector<LogicalType> output_types)
    : child_(std::move(child)),
      group_columns_(std::move(group_columns)),
      aggregates_(std::move(aggregates)),
      output_types_(std::move(output_types)) {}

OperatorResult HashAggregateOperator::next() {
  if (!aggregated_) {
    // The table is built lazily, so after reset a fresh one is made here.
    if (!table_) table_.emplace(group_columns_, aggregates_);
    for (;;) {
      OperatorResult r = child_->next();
      if (r.is_error()) return r;  // the groups keep what was fed
      if (r.is_end()) break;
      table_->add(r.chunk());
    }
    aggregated_ = true;
  }
  if (next_group_ >= table_->size()) return OperatorResult::end();
  return table_->emit_next(next_group_, output_types_);
}

void HashAggregateOperator::reset() {
  child_->reset();
  // Dropping the table discards all groups and states for the next run.
  table_.reset();
  aggregated_ = false;
  next_group_ = 0;
}

}  // namespace tessarn
