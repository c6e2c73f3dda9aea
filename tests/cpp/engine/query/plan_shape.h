/*
 * Renders a logical plan as short nested text, so optimizer tests can compare a whole tree shape
 * with one string. shape() tests each operator kind in turn and recurses into its inputs. It
 * prints only the variables and join keys that tell plans apart; a kind with no branch here prints
 * ?.
 */
#pragma once
// Test helper: a compact text of a plan's operator tree, e.g. "Return(Expand(a->b, Scan(a)))".

#include <string>

#include "engine/query/logical_plan.h"

namespace tessarn::testing {

inline std::string shape(const logical::LogicalOperator& op) {
  using namespace logical;
  // A label, if present, follows a colon, e.g. Scan(a:Person).
  if (auto* o = op.as<NodeScanOp>()) return "Scan(" + o->variable + (o->label ? ":" + *o->label : "") + ")";
  if (auto* o = op.as<ExpandOp>())
    return "Expand(" + o->from_variable + "->" + o->to_variable + ", " + shape(*o->input) + ")";
  if (auto* o = op.as<FilterOp>()) return "Filter(" + shape(*o->input) + ")";
  if (auto* o = op.as<ProjectOp>()) return "Project(" + shape(*o->input) + ")";
  if (auto* o = op.as<JoinOp>()) {
    std::string keys;
    // Join keys are the output names of each condition's left side, each preceded by a space, so a
    // cross join with no conditions prints Join[Cross].
    for (const JoinCondition& c : o->conditions) keys += " " + output_column_name(c.left);
    return "Join[" + std::string(name_of(o->join_type)) + keys + "](" + shape(*o->left) + ", " +
           shape(*o->right) + ")";
  }
  if (auto* o = op.as<LeftJoinOp>()) return "LeftJoin(" + shape(*o->left) + ", " + shape(*o->right) + ")";
  if (auto* o = op.as<OptionalOp>()) {
    // The optional side is held as an EXISTS expression; if the block holds anything else, that
    // side prints as ?.
    auto* block = o->block.as<expr::ExistsSubquery>();
    return "Optional(" + shape(*o->input) + ", " + (block ? shape(*block->plan) : "?") + ")";
  }
  if (auto* o = op.as<AggregateOp>()) return "Aggregate(" + shape(*o->input) + ")";
  // A parameterised limit prints its name, as Limit $k(...); otherwise it prints its count, as
  // Limit 3(...).
  if (auto* o = op.as<LimitOp>()) {
    return "Limit " + (o->parameter ? "$" + *o->parameter : std::to_string(o->count)) + "(" +
           shape(*o->input) + ")";
  }
  if (auto* o = op.as<SkipOp>()) {
    return "Skip " + (o->parameter ? "$" + *o->parameter : std::to_string(o->count)) + "(" +
           shape(*o->input) + ")";
  }
  if (auto* o = op.as<SortOp>()) return "Sort(" + shape(*o->input) + ")";
  if (auto* o = op.as<DistinctOp>()) return "Distinct(" + shape(*o->input) + ")";
  if (auto* o = op.as<CreateNodeOp>()) {
    // The input is optional and is dereferenced twice. Without it, only the variable prints.
    return "CreateNode(" + o->variable + (o->input ? ", " + shape(**o->input) : "") + ")";
  }
  if (auto* o = op.as<DeleteNodeOp>()) return "Delete(" + o->variable + ", " + shape(*o->input) + ")";
  if (auto* o = op.as<SetPropertyOp>()) return "Set(" + o->variable + ", " + shape(*o->input) + ")";
  if (auto* o = op.as<ReturnOp>())
    return std::string(o->distinct ? "ReturnDistinct(" : "Return(") + shape(*o->input) + ")";
  if (op.as<EmptyOp>()) return "Empty";
  // Operators with no branch above, such as UnionOp or AntiJoinOp, print ?.
  return "?";
}

}  // namespace tessarn::testing
