#include "engine/query/filter_placement.h"

#include <vector>

#include "engine/query/optimizer.h"

namespace tessarn {

using namespace logical;
using NameSet = Optimizer::NameSet;

namespace {

// The variables the rows of an operator bind: those of the pattern operators below it, or the
// items of the projection or aggregation that last defined them.
void bound_variables(const LogicalOperator& op, NameSet& out) {
  const LogicalOperator* current = &op;
  std::vector<const LogicalOperator*> pending;
  while (true) {
    if (auto* o = current->as<NodeScanOp>()) {
      out.insert(o->variable);
    } else if (auto* o = current->as<ExpandOp>()) {
      out.insert(o->from_variable);
      out.insert(o->to_variable);
      if (o->edge_variable) out.insert(*o->edge_variable);
      pending.push_back(o->input.get());
    } else if (auto* o = current->as<FilterOp>()) {
      pending.push_back(o->input.get());
    } else if (auto* o = current->as<SortOp>()) {
      pending.push_back(o->input.get());
    } else if (auto* o = current->as<DistinctOp>()) {
      pending.push_back(o->input.get());
    } else if (auto* o = current->as<LimitOp>()) {
      pending.push_back(o->input.get());
    } else if (auto* o = current->as<SkipOp>()) {
      pending.push_back(o->input.get());
    } else if (auto* o = current->as<ProjectOp>()) {
      for (const Projection& p : o->projections) {
        if (p.alias) {
          out.insert(*p.alias);
        } else if (auto* v = p.expression.as<expr::Variable>()) {
          out.insert(v->name);
        }
      }
    } else if (current->as<AggregateOp>()) {
      Optimizer::collect_output_variables_recursive(*current, out);
    } else if (auto* o = current->as<JoinOp>()) {
      pending.push_back(o->left.get());
      pending.push_back(o->right.get());
    } else if (auto* o = current->as<LeftJoinOp>()) {
      pending.push_back(o->left.get());
      pending.push_back(o->right.get());
    } else if (auto* o = current->as<OptionalOp>()) {
      for (const std::string& name : o->variables) out.insert(name);
      pending.push_back(o->input.get());
    }
    if (pending.empty()) return;
    current = pending.back();
    pending.pop_back();
  }
}

bool covered(const LogicalExpression& predicate, const NameSet& bound) {
  NameSet used;
  Optimizer::collect_variables(predicate, used);
  for (const std::string& name : used) {
    if (!bound.contains(name)) return false;
  }
  return true;
}

LogicalOperator with_filters(LogicalOperator op, std::vector<LogicalExpression>& pending) {
  if (pending.empty()) return op;
  NameSet bound;
  bound_variables(op, bound);
  std::vector<LogicalExpression> still;
  for (LogicalExpression& predicate : pending) {
    if (covered(predicate, bound)) {
      op = FilterOp{std::move(predicate), OpBox(std::move(op))};
    } else {
      still.push_back(std::move(predicate));
    }
  }
  pending = std::move(still);
  return op;
}

// Filter { predicate, input }, moved below every expansion whose own input already binds all of
// the predicate's variables (`id(a) = 1` over a two-hop path from `a` goes right above a's scan).
LogicalOperator sink(LogicalExpression predicate, LogicalOperator input) {
  std::vector<ExpandOp*> path;
  LogicalOperator* at = &input;
  // An EXISTS block that names what an expansion binds must stay above it.
  NameSet in_blocks;
  Optimizer::collect_block_variables(predicate, in_blocks);
  while (auto* expand = at->as<ExpandOp>()) {
    NameSet bound;
    bound_variables(*expand->input, bound);
    if (!covered(predicate, bound)) break;
    if (in_blocks.contains(expand->to_variable) || (expand->edge_variable && in_blocks.contains(*expand->edge_variable)))
      break;
    path.push_back(expand);
    at = expand->input.get();
  }
  if (path.empty()) return LogicalOperator(FilterOp{std::move(predicate), OpBox(std::move(input))});
  OpBox& slot = path.back()->input;
  LogicalOperator below = std::move(*slot);
  *slot = FilterOp{std::move(predicate), OpBox(std::move(below))};
  return input;
}

// Rebuilds `op`; predicates that cannot stay inside it are handed out in `lifted`. Recursion is
// bounded by the plan's depth, which the parser limits.
LogicalOperator place(LogicalOperator op, std::vector<LogicalExpression>& lifted) {
  if (auto* o = op.as<FilterOp>()) {
    std::vector<LogicalExpression> below;
    *o->input = place(std::move(*o->input), below);
    NameSet bound;
    bound_variables(*o->input, bound);
    LogicalOperator rebuilt = std::move(op);
    if (!covered(rebuilt.as<FilterOp>()->predicate, bound)) {
      lifted.push_back(std::move(rebuilt.as<FilterOp>()->predicate));
      LogicalOperator below_filter = std::move(*rebuilt.as<FilterOp>()->input);
      rebuilt = std::move(below_filter);
    }
    for (LogicalExpression& p : below) lifted.push_back(std::move(p));
    if (auto* filter = rebuilt.as<FilterOp>()) {
      LogicalExpression predicate = std::move(filter->predicate);
      LogicalOperator input = std::move(*filter->input);
      return sink(std::move(predicate), std::move(input));
    }
    return rebuilt;
  }
  if (auto* o = op.as<ExpandOp>()) {
    *o->input = place(std::move(*o->input), lifted);
    return with_filters(std::move(op), lifted);
  }
  auto both = [&lifted](OpBox& left, OpBox& right) {
    *left = place(std::move(*left), lifted);
    *right = place(std::move(*right), lifted);
  };
  if (auto* o = op.as<JoinOp>()) {
    both(o->left, o->right);
    return with_filters(std::move(op), lifted);
  }
  if (auto* o = op.as<LeftJoinOp>()) {
    // A condition lifted out of the optional side must not reject the left rows: it stays inside.
    std::vector<LogicalExpression> left_lifted, right_lifted;
    *o->left = place(std::move(*o->left), left_lifted);
    *o->right = place(std::move(*o->right), right_lifted);
    for (LogicalExpression& p : right_lifted) *o->right = FilterOp{std::move(p), OpBox(std::move(*o->right))};
    for (LogicalExpression& p : left_lifted) lifted.push_back(std::move(p));
    return with_filters(std::move(op), lifted);
  }
  // Any other operator ends the pattern part: whatever is still lifted is placed right below it.
  auto settle = [&lifted](OpBox& input) {
    std::vector<LogicalExpression> inner;
    *input = place(std::move(*input), inner);
    for (LogicalExpression& p : inner) *input = FilterOp{std::move(p), OpBox(std::move(*input))};
  };
  if (auto* o = op.as<ProjectOp>()) settle(o->input);
  else if (auto* o = op.as<AggregateOp>()) settle(o->input);
  else if (auto* o = op.as<LimitOp>()) settle(o->input);
  else if (auto* o = op.as<SkipOp>()) settle(o->input);
  else if (auto* o = op.as<SortOp>()) settle(o->input);
  else if (auto* o = op.as<DistinctOp>()) settle(o->input);
  else if (auto* o = op.as<ReturnOp>()) settle(o->input);
  else if (auto* o = op.as<UpdateOp>()) settle(o->input);
  else if (auto* o = op.as<OptionalOp>()) settle(o->input);
  return op;
}

}  // namespace

LogicalOperator place_filters(LogicalOperator plan) {
  std::vector<LogicalExpression> lifted;
  plan = place(std::move(plan), lifted);
  for (LogicalExpression& p : lifted) plan = FilterOp{std::move(p), OpBox(std::move(plan))};
  return plan;
}

}  // namespace tessarn
