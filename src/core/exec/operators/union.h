#pragma once
// Concatenation of several inputs: the chunks of the first child, then of the second, and so on,
// each passed on unchanged. Duplicates stay (a DistinctOperator on top removes them).

#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"

namespace tessarn {

class UnionOperator : public Operator {
 public:
  UnionOperator(std::vector<OperatorPtr> children, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Union"; }

  const std::vector<LogicalType>& output_types() const { return output_types_; }

 private:
  std::vector<OperatorPtr> children_;
  std::vector<LogicalType> output_types_;
  size_t current_ = 0;
};

}  // namespace tessarn
