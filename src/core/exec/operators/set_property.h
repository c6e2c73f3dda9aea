#pragma once
// SET of properties on the node (or edge) in `entity_column` of every row. The rows flow on to the
// parent unchanged.

#include <cstddef>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/mutation_support.h"

namespace tessarn {

class SetPropertyOperator : public Operator {
 public:
  SetPropertyOperator(WriteContext context, OperatorPtr child, size_t entity_column,
                      std::vector<PropertyAssignment> properties, bool is_edge, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "SetProperty"; }

 private:
  WriteContext context_;
  OperatorPtr child_;
  size_t entity_column_;
  std::vector<PropertyAssignment> properties_;
  bool is_edge_;
  std::vector<LogicalType> output_types_;
};

}  // namespace tessarn
