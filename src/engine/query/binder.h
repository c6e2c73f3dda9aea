#pragma once
// The binder checks a logical plan before it is optimised and planned: every variable an operator
// or expression uses must have been introduced by an operator below it, and an expansion must start
// from a node. It walks the plan once, bottom-up, changes nothing, and stops at the first violation
// with a semantic query error. The pipeline makes one binder per query and discards its context.

#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/logical_type.h"
#include "common/result.h"
#include "engine/query/logical_plan.h"

namespace tessarn {

struct VariableInfo {
  std::string name;
  LogicalType data_type;
  bool is_node = false;
  bool is_edge = false;
};

// The variables in scope: flat, no nesting; a variable stays visible to the end of the walk.
struct BindingContext {
  std::vector<std::string> variable_order;  // first-introduction order, each name once
  absl::flat_hash_map<std::string, VariableInfo> variables;

  // Replaces earlier information; the name keeps its first position.
  void add_variable(const std::string& name, VariableInfo info);
  std::optional<VariableInfo> get(const std::string& name) const;
  bool contains(const std::string& name) const { return variables.contains(name); }
};

class Binder {
 public:
  Result<BindingContext> bind(const logical::LogicalOperator& plan);
  // Binds a whole plan, inputs before the operators above them (iteratively).
  Status bind_operator(const logical::LogicalOperator& op);
  Status validate_expression(const logical::LogicalExpression& expression);

 private:
  // One operator's own checks and introductions; its inputs are already bound.
  Status check_operator(const logical::LogicalOperator& op);
  Status check_sort(const logical::SortOp& sort);
  Status check_return(const logical::ReturnOp& ret);
  Status check_project(const logical::ProjectOp& project);

  BindingContext context_;
  // Sorts written with a RETURN (directly below it): their keys are checked with the return, where
  // its aliases are known.
  absl::flat_hash_set<const logical::SortOp*> return_sorts_;
  // EXISTS blocks met so far, each with the variables visible where it stands; bind() binds them.
  struct PendingBlock {
    const logical::LogicalOperator* plan;
    BindingContext context;
  };
  std::vector<PendingBlock> pending_blocks_;
};

}  // namespace tessarn
