/*
 * Streams each child's chunks in turn until that child reports end, then moves to the next; errors
 * pass through as they come, and reset rewinds every child and restarts at the first.
 */
#include "core/exec/operators/union.h"

namespace tessarn {

UnionOperator::UnionOperator(std::vector<OperatorPtr> children, std::vector<LogicalType> output_types)
    : children_(std::move(children)), output_types_(std::move(output_types)) {}

OperatorResult UnionOperator::next() {
  while (current_ < children_.size()) {
    OperatorResult result = children_[current_]->next();
    if (!result.is_end()) return result;
    ++current_;
  }
  return OperatorResult::end();
}

void UnionOperator::reset() {
  for (OperatorPtr& child : children_) child->reset();
  current_ = 0;
}

}  // namespace tessarn
