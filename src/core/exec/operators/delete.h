#pragma once
// Node and edge deletion. Each input chunk yields one row holding the number of elements this
// chunk actually deleted (an element that is not visible, or already deleted, counts 0).

#include <cstddef>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/mutation_support.h"

namespace tessarn {

// Deletes the node in `node_column` of every row, and with it the node's edges. Without `detach` a
// node that still has edges is refused with an Execution error ("Cannot delete node {id}: it still
// has edges"), so no edge is ever left pointing at a deleted node.
class DeleteNodeOperator : public Operator {
 public:
  DeleteNodeOperator(WriteContext context, OperatorPtr child, size_t node_column, bool detach,
                     std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "DeleteNode"; }

 private:
  WriteContext context_;
  OperatorPtr child_;
  size_t node_column_;
  bool detach_;
  std::vector<LogicalType> output_types_;
};

class DeleteEdgeOperator : public Operator {
 public:
  DeleteEdgeOperator(WriteContext context, OperatorPtr child, size_t edge_column, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "DeleteEdge"; }

 private:
  WriteContext context_;
  OperatorPtr child_;
  size_t edge_column_;
  std::vector<LogicalType> output_types_;
};

}  // namespace tessarn
