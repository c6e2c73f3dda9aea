#pragma once
// Node MERGE: finds a visible node carrying every label in `labels` and, for each match property,
// a structurally equal value (1 does not match 1.0); applies `on_match` to it, or else creates the
// node with the labels, the match properties and `on_create` (which overrides a match property of
// the same name). Runs once per stream, as its writer sees the graph, writing through it, and
// returns one row holding the node's id.
//
// Candidates are the nodes of the first label (all nodes without labels), tried in ascending id
// order, so the same store always merges into the same node.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/value.h"
#include "core/exec/operator.h"
#include "core/exec/operators/mutation_support.h"
#include "core/store/lpg_store.h"

namespace tessarn {

using PropertyValues = std::vector<std::pair<std::string, Value>>;

class MergeOperator : public Operator {
 public:
  MergeOperator(WriteContext context, std::string variable, std::vector<std::string> labels,
                PropertyValues match_properties, PropertyValues on_create, PropertyValues on_match);

  OperatorResult next() override;
  void reset() override { executed_ = false; }
  const char* name() const override { return "Merge"; }

  const std::string& variable() const { return variable_; }

 private:
  std::optional<NodeId> find_match() const;
  Result<NodeId> create() const;

  WriteContext context_;
  std::string variable_;
  std::vector<std::string> labels_;
  PropertyValues match_properties_;
  PropertyValues on_create_;
  PropertyValues on_match_;
  bool executed_ = false;
};

}  // namespace tessarn
