#include "engine/query/filter_placement.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "engine/query/optimizer.h"
#include "engine/query/plan_visit.h"
#include "engine/query/seekable.h"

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
    } else if (auto* o = current->as<UnwindOp>()) {
      out.insert(o->variable);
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

// When `predicate` equates an expression of the join's left rows with one of its right rows (as
// `p.k = pair[0]` over UNWIND rows and a scan of p), the join keys its rows by those two values
// instead of pairing every row with every other. The keys (#joinkey) may pair more rows than `=`
// would, never fewer, so the predicate stays above the join.
void equality_as_join_key(const LogicalExpression& predicate, JoinOp& join) {
  const auto* equal = predicate.as<expr::Binary>();
  if (!equal || equal->op != BinaryOp::Eq) return;
  if (join.join_type != JoinType::Inner && join.join_type != JoinType::Cross) return;
  bool block = false;
  (void)visit_expression(predicate, [&block](const LogicalExpression& x) { block = block || subquery_plan(x); });
  if (block) return;
  NameSet left, right;
  bound_variables(*join.left, left);
  bound_variables(*join.right, right);
  auto names_some_of = [](const LogicalExpression& e, const NameSet& bound) {
    NameSet used;
    Optimizer::collect_variables(e, used);
    return !used.empty() && covered(e, bound);
  };
  const LogicalExpression& a = *equal->left;
  const LogicalExpression& b = *equal->right;
  auto key = [](const LogicalExpression& side) {
    std::vector<LogicalExpression> args;
    args.push_back(side);
    return LogicalExpression(expr::FunctionCall{"#joinkey", std::move(args)});
  };
  if (names_some_of(a, left) && names_some_of(b, right)) join.conditions.push_back(JoinCondition{key(a), key(b)});
  else if (names_some_of(b, left) && names_some_of(a, right)) join.conditions.push_back(JoinCondition{key(b), key(a)});
  else return;
  join.join_type = JoinType::Inner;
}

LogicalOperator with_filters(LogicalOperator op, std::vector<LogicalExpression>& pending) {
  if (pending.empty()) return op;
  NameSet bound;
  bound_variables(op, bound);
  std::vector<LogicalExpression> still;
  for (LogicalExpression& predicate : pending) {
    if (covered(predicate, bound)) {
      if (auto* join = op.as<JoinOp>()) equality_as_join_key(predicate, *join);
      op = FilterOp{std::move(predicate), OpBox(std::move(op))};
    } else {
      still.push_back(std::move(predicate));
    }
  }
  pending = std::move(still);
  return op;
}

// Whether `filter` sits directly above a node scan and lets the planner seek that node.
bool seeks(const FilterOp& filter, const PlanStatistics* statistics) {
  auto* scan = filter.input->as<NodeScanOp>();
  if (!scan) return false;
  std::vector<const LogicalExpression*> conjuncts;
  split_conjuncts(filter.predicate, conjuncts);
  return seek_width(conjuncts, scan->variable, statistics, scan->label).has_value();
}

// Filter { predicate, input }, moved below every expansion whose own input already binds all of
// the predicate's variables (`id(a) = 1` over a two-hop path from `a` goes right above a's scan).
// Filters on the way are passed too when that brings the predicate onto a scan, whatever the
// other nodes' labels add; it never comes between a scan and the filter the planner seeks that scan
// by, unless it is such a filter itself.
LogicalOperator sink(LogicalExpression predicate, LogicalOperator input, const PlanStatistics* statistics) {
  OpBox* slot = nullptr;    // right below the last expansion passed
  OpBox* lowest = nullptr;  // below the last operator passed, filters included
  LogicalOperator* at = &input;
  // An EXISTS block that names what an expansion binds must stay above it.
  NameSet in_blocks;
  Optimizer::collect_block_variables(predicate, in_blocks);
  std::optional<bool> seeking;  // whether the predicate seeks the scan it reaches (worked out once)
  while (true) {
    if (auto* filter = at->as<FilterOp>()) {
      if (auto* scan = filter->input->as<NodeScanOp>()) {
        if (!seeking) {
          std::vector<const LogicalExpression*> conjuncts;
          split_conjuncts(predicate, conjuncts);
          seeking = seek_width(conjuncts, scan->variable, statistics, scan->label).has_value();
        }
        if (!*seeking && seeks(*filter, statistics)) break;
      }
      lowest = &filter->input;
      at = filter->input.get();
      continue;
    }
    // Into the side of an inner or cross join that binds every variable the predicate names: in
    // `MATCH (a), (b) WHERE id(a) = 1 AND id(b) = 2` each side seeks its node instead of the
    // product of two scans being filtered.
    if (auto* join = at->as<JoinOp>()) {
      if (join->join_type != JoinType::Inner && join->join_type != JoinType::Cross) break;
      OpBox* side = nullptr;
      for (OpBox* s : {&join->left, &join->right}) {
        NameSet bound;
        bound_variables(**s, bound);
        if (covered(predicate, bound) && std::ranges::all_of(in_blocks, [&](const auto& n) { return bound.contains(n); })) {
          side = s;
          break;
        }
      }
      if (!side) {
        equality_as_join_key(predicate, *join);
        break;
      }
      slot = lowest = side;
      at = side->get();
      continue;
    }
    auto* expand = at->as<ExpandOp>();
    if (!expand) break;
    NameSet bound;
    bound_variables(*expand->input, bound);
    if (!covered(predicate, bound)) break;
    if (in_blocks.contains(expand->to_variable) || (expand->edge_variable && in_blocks.contains(*expand->edge_variable)))
      break;
    slot = lowest = &expand->input;
    at = expand->input.get();
  }
  if (at->as<NodeScanOp>()) slot = lowest;
  if (!slot) return LogicalOperator(FilterOp{std::move(predicate), OpBox(std::move(input))});
  LogicalOperator below = std::move(**slot);
  **slot = FilterOp{std::move(predicate), OpBox(std::move(below))};
  return input;
}

// Takes the conjuncts of `predicate` that let a node of their own be sought (`id(a) = $x` in
// `id(a) = $x AND b.age > 3`), so that each sinks to that node's scan alone; `predicate` keeps the
// rest (none left: empty). A predicate without such a conjunct, or with nothing else, stays whole.
std::vector<LogicalExpression> split_off_seeks(std::optional<LogicalExpression>& predicate) {
  std::vector<const LogicalExpression*> conjuncts;
  split_conjuncts(*predicate, conjuncts);
  std::vector<LogicalExpression> seeking;
  if (conjuncts.size() < 2) return seeking;
  std::optional<LogicalExpression> rest;
  for (const LogicalExpression* c : conjuncts) {
    NameSet used;
    Optimizer::collect_variables(*c, used);
    std::span<const LogicalExpression* const> one(&c, 1);
    if (used.size() == 1 && can_seek(one, *used.begin())) {
      seeking.push_back(*c);
    } else {
      rest = rest ? binary(std::move(*rest), BinaryOp::And, *c) : *c;
    }
  }
  if (!seeking.empty()) predicate = std::move(rest);
  return seeking;
}

// Whether evaluating the conjunct can fail: comparisons between properties, variables, ids,
// constants and parameters, and label tests, never do (incomparable values give no row). Only
// such conjuncts are taken out of a filter to run before the others.
bool cannot_fail(const LogicalExpression& conjunct) {
  auto operand = [](const LogicalExpression& e) {
    return e.as<expr::Literal>() || e.as<expr::Parameter>() || e.as<expr::Property>() || e.as<expr::Variable>() ||
           e.as<expr::Id>();
  };
  if (const auto* b = conjunct.as<expr::Binary>()) {
    switch (b->op) {
      case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt: case BinaryOp::Le: case BinaryOp::Gt:
      case BinaryOp::Ge:
        return operand(*b->left) && operand(*b->right);
      default:
        return false;
    }
  }
  if (const auto* f = conjunct.as<expr::FunctionCall>()) {
    return f->name == "hasLabel" && f->args.size() == 2 && f->args[0].as<expr::Variable>() &&
           f->args[1].as<expr::Literal>();
  }
  return false;
}

// Splits `predicate` into the conjuncts that cannot fail grouped by the variables they use (each
// group in written order), then the rest as written, so that each group sinks as far as its own
// variables allow: in `k.since > 2015 AND a.age < 30` over an expansion from `a`, the test of `a`
// runs before the expansion. A predicate without such a split is returned whole.
std::vector<LogicalExpression> split_by_variables(LogicalExpression predicate) {
  std::vector<const LogicalExpression*> conjuncts;
  split_conjuncts(predicate, conjuncts);
  std::vector<LogicalExpression> out;
  if (conjuncts.size() < 2) {
    out.push_back(std::move(predicate));
    return out;
  }
  std::vector<NameSet> group_variables;
  std::optional<LogicalExpression> rest;
  for (const LogicalExpression* c : conjuncts) {
    if (!cannot_fail(*c)) {
      rest = rest ? binary(std::move(*rest), BinaryOp::And, *c) : *c;
      continue;
    }
    NameSet used;
    Optimizer::collect_variables(*c, used);
    size_t g = 0;
    while (g < group_variables.size() && group_variables[g] != used) ++g;
    if (g == group_variables.size()) {
      group_variables.push_back(std::move(used));
      out.push_back(*c);
    } else {
      out[g] = binary(std::move(out[g]), BinaryOp::And, *c);
    }
  }
  if (rest) out.push_back(std::move(*rest));
  return out;
}

// Rebuilds `op`; predicates that cannot stay inside it are handed out in `lifted`. Recursion is
// bounded by the plan's depth, which the parser limits.
LogicalOperator place(LogicalOperator op, std::vector<LogicalExpression>& lifted, const PlanStatistics* statistics) {
  if (auto* o = op.as<FilterOp>()) {
    std::vector<LogicalExpression> below;
    *o->input = place(std::move(*o->input), below, statistics);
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
      std::optional<LogicalExpression> rest = std::move(filter->predicate);
      LogicalOperator input = std::move(*filter->input);
      std::vector<LogicalExpression> seeking = split_off_seeks(rest);
      if (rest) {
        for (LogicalExpression& part : split_by_variables(std::move(*rest)))
          input = sink(std::move(part), std::move(input), statistics);
      }
      for (LogicalExpression& p : seeking) input = sink(std::move(p), std::move(input), statistics);
      return input;
    }
    return rebuilt;
  }
  if (auto* o = op.as<ExpandOp>()) {
    *o->input = place(std::move(*o->input), lifted, statistics);
    return with_filters(std::move(op), lifted);
  }
  auto both = [&lifted, statistics](OpBox& left, OpBox& right) {
    *left = place(std::move(*left), lifted, statistics);
    *right = place(std::move(*right), lifted, statistics);
  };
  if (auto* o = op.as<JoinOp>()) {
    both(o->left, o->right);
    return with_filters(std::move(op), lifted);
  }
  if (auto* o = op.as<LeftJoinOp>()) {
    // A condition lifted out of the optional side must not reject the left rows: it stays inside.
    std::vector<LogicalExpression> left_lifted, right_lifted;
    *o->left = place(std::move(*o->left), left_lifted, statistics);
    *o->right = place(std::move(*o->right), right_lifted, statistics);
    for (LogicalExpression& p : right_lifted) *o->right = FilterOp{std::move(p), OpBox(std::move(*o->right))};
    for (LogicalExpression& p : left_lifted) lifted.push_back(std::move(p));
    return with_filters(std::move(op), lifted);
  }
  // Any other operator ends the pattern part: whatever is still lifted is placed right below it.
  auto settle = [&lifted, statistics](OpBox& input) {
    std::vector<LogicalExpression> inner;
    *input = place(std::move(*input), inner, statistics);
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

LogicalOperator place_filters(LogicalOperator plan, const PlanStatistics* statistics) {
  std::vector<LogicalExpression> lifted;
  plan = place(std::move(plan), lifted, statistics);
  for (LogicalExpression& p : lifted) plan = FilterOp{std::move(p), OpBox(std::move(plan))};
  return plan;
}

}  // namespace tessarn
