/*
 * Runs the morsel pipeline with one GroupTable per task, merges the finished tables into table_ on
 * the calling thread, then emits table_'s groups in chunks. The runner's factory reuses cleared
 * tables from spare_, which the merge loop refills, so both sides lock spare_mu_.
 */
#include "core/exec/operators/aggregate/morsel_aggregate.h"

namespace tessarn {

MorselAggregateOperator::MorselAggregateOperator(std::vector<PipelineCopy> copies, Interrupt* interrupt,
                                                 std::unique_ptr<Interrupt> helper_stop,
                                                 std::vector<size_t> group_columns,
                                                 std::vector<AggregateExpr> aggregates,
                                                 std::vector<LogicalType> output_types)
    : group_columns_(std::move(group_columns)),
      aggregates_(std::move(aggregates)),
      output_types_(std::move(output_types)),
      runner_(
          std::move(copies), interrupt, std::move(helper_stop),
          [this](size_t) {
            std::lock_guard lock(spare_mu_);
            // No spare table left: a new one is built over the operator's own column and aggregate
            // vectors.
            if (spare_.empty()) return GroupTable(group_columns_, aggregates_);
            GroupTable table = std::move(spare_.back());
            spare_.pop_back();
            return table;
          },
          [](size_t, DataChunk&& chunk, GroupTable& table) { table.add(chunk); }, kMorselsPerTable) {}

OperatorResult MorselAggregateOperator::next() {
  if (failed_) return OperatorResult::end();
  if (!aggregated_) {
    table_.emplace(group_columns_, aggregates_);
    while (std::optional<MorselRunner<GroupTable>::Outcome> outcome = runner_.next()) {
      // failed_ is set before rethrowing or returning the error, so a later next() reports the end
      // instead of running again.
      if (outcome->exception || outcome->error) failed_ = true;
      if (outcome->exception) std::rethrow_exception(outcome->exception);
      if (outcome->error) return std::move(*outcome->error);
      table_->merge(std::move(outcome->partial));
      // Cleared after merge moved its states out, then handed back for a later task to reuse its
      // memory.
      outcome->partial.clear();
      std::lock_guard lock(spare_mu_);
      spare_.push_back(std::move(outcome->partial));
    }
    aggregated_ = true;
  }
  if (next_group_ >= table_->size()) return OperatorResult::end();
  return table_->emit_next(next_group_, output_types_);
}

void MorselAggregateOperator::reset() {
  runner_.reset();
  table_.reset();
  aggregated_ = false;
  failed_ = false;
  next_group_ = 0;
}

}  // namespace tessarn
