#include "core/exec/operators/aggregate/simple_aggregate.h"

#include "core/exec/operators/aggregate/aggregate_input.h"

namespace tessarn {

SimpleAggregateOperator::SimpleAggregateOperator(OperatorPtr child, std::vector<AggregateExpr> aggregates,
                                                 std::vector<LogicalType> output_types)
    : child_(std::move(child)), aggregates_(std::move(aggregates)), output_types_(std::move(output_types)) {
  append_fresh_states(aggregates_, states_);
}

OperatorResult SimpleAggregateOperator::next() {
  if (done_) return OperatorResult::end();
  for (;;) {
    OperatorResult r = child_->next();
    if (r.is_error()) return r;  // the states keep what was fed
    if (r.is_end()) break;
    feed_aggregates(r.chunk(), aggregates_, {}, states_);
  }
  DataChunk out = DataChunk::with_capacity(output_types_, 1);
  for (size_t i = 0; i < out.columns.size(); ++i) {
    // A column without an aggregate gets NULL so the chunk keeps one row in every column.
    out.columns[i].push_value(i < states_.size() ? states_[i].finalize() : Value::null());
  }
  out.count = 1;
  done_ = true;
  return out;
}

void SimpleAggregateOperator::reset() {
  child_->reset();
  states_.clear();
  append_fresh_states(aggregates_, states_);
  done_ = false;
}

}  // namespace tessarn
