#pragma once
// Node and edge deletion. Each input chunk yields one row holding the number of elements this
// chunk actually deleted (an element that is not visible, or already deleted, counts 0).

#include <cstddef>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/mutation_support.h"

namespace tessarn {

// Deletes the node in `node_column` of every row. With `detach` the node's edges are deleted first;
// without it the edges stay in the store.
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
