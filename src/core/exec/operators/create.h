#pragma once
// Node and edge creation. Each input row creates one element; the output is the input row with
// the new element's id appended in its column. Properties are set in the order given; a NULL value
// is stored as a NULL property.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/mutation_support.h"

namespace tessarn {

// With a child: one node per input row, output = the input's columns below `output_column`, then
// the node id there. Without a child (a stand-alone INSERT): one node per stream, created on the
// first call, with only the constant properties; later calls report the end until reset().
class CreateNodeOperator : public Operator {
 public:
  CreateNodeOperator(WriteContext context, OperatorPtr child, std::vector<std::string> labels,
                     std::vector<PropertyAssignment> properties, size_t output_column,
                     std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "CreateNode"; }

 private:
  Result<NodeId> create(const DataChunk* input, size_t row);

  WriteContext context_;
  OperatorPtr child_;
  std::vector<std::string> labels_;
  std::vector<PropertyAssignment> properties_;
  size_t output_column_;
  std::vector<LogicalType> output_types_;
  bool executed_ = false;
};

// One edge per input row between the nodes in `from_column` and `to_column`; output = every input
// column, plus the edge id in `output_column` when one is given. Both end nodes must be visible to
// the query's transaction at its epoch, else an Execution error "Node not found: {id}" (the source
// is named first when both are missing).
class CreateEdgeOperator : public Operator {
 public:
  CreateEdgeOperator(WriteContext context, OperatorPtr child, size_t from_column, size_t to_column,
                     std::string edge_type, std::vector<PropertyAssignment> properties,
                     std::optional<size_t> output_column, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "CreateEdge"; }

 private:
  WriteContext context_;
  OperatorPtr child_;
  size_t from_column_;
  size_t to_column_;
  std::string edge_type_;
  std::vector<PropertyAssignment> properties_;
  std::optional<size_t> output_column_;
  std::vector<LogicalType> output_types_;
};

}  // namespace tessarn
