#pragma once
// Adding and removing node labels. Each input chunk yields one row holding the number of
// (node, label) calls that changed something: adding a label the node already carries, removing
// one it lacks, or touching a node that is not visible counts 0.

#include <cstddef>
#include <string>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/mutation_support.h"

namespace tessarn {

class AddLabelOperator : public Operator {
 public:
  AddLabelOperator(WriteContext context, OperatorPtr child, size_t node_column, std::vector<std::string> labels,
                   std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "AddLabel"; }

 private:
  WriteContext context_;
  OperatorPtr child_;
  size_t node_column_;
  std::vector<std::string> labels_;
  std::vector<LogicalType> output_types_;
};

class RemoveLabelOperator : public Operator {
 public:
  RemoveLabelOperator(WriteContext context, OperatorPtr child, size_t node_column, std::vector<std::string> labels,
                      std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "RemoveLabel"; }

 private:
  WriteContext context_;
  OperatorPtr child_;
  size_t node_column_;
  std::vector<std::string> labels_;
  std::vector<LogicalType> output_types_;
};

}  // namespace tessarn
