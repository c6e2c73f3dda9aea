#pragma once
// FilterOperator: keeps the rows for which the predicate holds by attaching a selection to the
// chunk it received (data never moves). A chunk that already carries a selection keeps only rows
// of that selection that pass, in their order: a filter above another filter or a limit never
// brings back rows that were removed. A chunk with no passing row is dropped; the filter never
// returns an empty chunk.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/exec/operator.h"

namespace tessarn {

class FilterOperator final : public Operator {
 public:
  FilterOperator(OperatorPtr child, std::unique_ptr<Predicate> predicate);

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "Filter"; }

 private:
  OperatorPtr child_;
  std::unique_ptr<Predicate> predicate_;
};

}  // namespace tessarn
