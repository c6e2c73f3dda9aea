#include "engine/query/optimizer.h"

namespace tessarn {

using namespace logical;

namespace {

bool meets(const Optimizer::NameSet& a, const Optimizer::NameSet& b) {
  for (const std::string& name : a) {
    if (b.contains(name)) return true;
  }
  return false;
}

// Applies `f` to each direct sub-expression of `e`.
template <typename F>
void for_each_child(const LogicalExpression& e, F&& f) {
  auto opt = [&f](const std::optional<ExprBox>& b) {
    if (b) f(**b);
  };
  const auto& n = e.node;
  if (auto* x = std::get_if<expr::Binary>(&n)) {
    f(*x->left);
    f(*x->right);
  } else if (auto* x = std::get_if<expr::IndexAccess>(&n)) {
    f(*x->base);
    f(*x->index);
  } else if (auto* x = std::get_if<expr::Unary>(&n)) {
    f(*x->operand);
  } else if (auto* x = std::get_if<expr::FunctionCall>(&n)) {
    for (const LogicalExpression& a : x->args) f(a);
  } else if (auto* x = std::get_if<expr::List>(&n)) {
    for (const LogicalExpression& a : x->elements) f(a);
  } else if (auto* x = std::get_if<expr::Map>(&n)) {
    for (const expr::MapEntry& m : x->entries) f(*m.value);
  } else if (auto* x = std::get_if<expr::SliceAccess>(&n)) {
    f(*x->base);
    opt(x->start);
    opt(x->end);
  } else if (auto* x = std::get_if<expr::Case>(&n)) {
    opt(x->operand);
    for (const expr::WhenClause& w : x->when_clauses) {
      f(*w.condition);
      f(*w.result);
    }
    opt(x->else_clause);
  } else if (auto* x = std::get_if<expr::ListComprehension>(&n)) {
    f(*x->list_expr);
    opt(x->filter_expr);
    f(*x->map_expr);
  }
}

// Every variable an operator tree names: bound, used in expressions, or inside nested blocks.
void collect_plan_names(const LogicalOperator& op, Optimizer::NameSet& out) {
  auto expression = [&out](const LogicalExpression& e) {
    Optimizer::collect_variables(e, out);
    Optimizer::collect_block_variables(e, out);
  };
  auto input = [&out](const std::optional<OpBox>& in) {
    if (in) collect_plan_names(**in, out);
  };
  if (auto* o = op.as<NodeScanOp>()) {
    out.insert(o->variable);
    input(o->input);
  } else if (auto* o = op.as<ExpandOp>()) {
    out.insert(o->from_variable);
    out.insert(o->to_variable);
    if (o->edge_variable) out.insert(*o->edge_variable);
    collect_plan_names(*o->input, out);
  } else if (auto* o = op.as<FilterOp>()) {
    expression(o->predicate);
    collect_plan_names(*o->input, out);
  } else if (auto* o = op.as<JoinOp>()) {
    collect_plan_names(*o->left, out);
    collect_plan_names(*o->right, out);
    for (const JoinCondition& c : o->conditions) {
      expression(c.left);
      expression(c.right);
    }
  } else if (auto* o = op.as<LeftJoinOp>()) {
    collect_plan_names(*o->left, out);
    collect_plan_names(*o->right, out);
    if (o->condition) expression(*o->condition);
  }
}

}  // namespace

// Both collections use a work list rather than recursion: operator chains make expression trees
// as deep as the chain is long.
void Optimizer::collect_variables(const LogicalExpression& expression, NameSet& out) {
  std::vector<const LogicalExpression*> pending{&expression};
  while (!pending.empty()) {
    const auto& n = pending.back()->node;
    const LogicalExpression* current = pending.back();
    pending.pop_back();
    if (auto* v = std::get_if<expr::Variable>(&n)) {
      out.insert(v->name);
    } else if (auto* p = std::get_if<expr::Property>(&n)) {
      out.insert(p->variable);
    } else if (auto* l = std::get_if<expr::Labels>(&n)) {
      out.insert(l->variable);
    } else if (auto* t = std::get_if<expr::Type>(&n)) {
      out.insert(t->variable);
    } else if (auto* i = std::get_if<expr::Id>(&n)) {
      out.insert(i->variable);
    } else {
      for_each_child(*current, [&pending](const LogicalExpression& child) { pending.push_back(&child); });
    }
  }
}

void Optimizer::collect_block_variables(const LogicalExpression& expression, NameSet& out) {
  std::vector<const LogicalExpression*> pending{&expression};
  while (!pending.empty()) {
    const LogicalExpression* current = pending.back();
    pending.pop_back();
    if (auto* e = current->as<expr::ExistsSubquery>()) {
      collect_plan_names(*e->plan, out);
    } else if (auto* c = current->as<expr::CountSubquery>()) {
      collect_plan_names(*c->plan, out);
    } else {
      for_each_child(*current, [&pending](const LogicalExpression& child) { pending.push_back(&child); });
    }
  }
}

void Optimizer::collect_output_variables_recursive(const LogicalOperator& op, NameSet& out) {
  if (auto* o = op.as<NodeScanOp>()) {
    out.insert(o->variable);
  } else if (auto* o = op.as<EdgeScanOp>()) {
    out.insert(o->variable);
  } else if (auto* o = op.as<ExpandOp>()) {
    out.insert(o->to_variable);
    if (o->edge_variable) out.insert(*o->edge_variable);
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<FilterOp>()) {
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<SortOp>()) {
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<ReturnOp>()) {
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<LimitOp>()) {
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<SkipOp>()) {
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<DistinctOp>()) {
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<ProjectOp>()) {
    for (const Projection& p : o->projections) {
      if (p.alias) out.insert(*p.alias);
    }
    collect_output_variables_recursive(*o->input, out);
  } else if (auto* o = op.as<JoinOp>()) {
    collect_output_variables_recursive(*o->left, out);
    collect_output_variables_recursive(*o->right, out);
  } else if (auto* o = op.as<AggregateOp>()) {
    for (const LogicalExpression& e : o->group_by) collect_variables(e, out);
    for (const AggregateExpr& a : o->aggregates) {
      if (a.alias) out.insert(*a.alias);
    }
  }
}

LogicalOperator Optimizer::push_filters_down(LogicalOperator plan) {
  auto rewrite = [this](OpBox& input) { *input = push_filters_down(std::move(*input)); };
  if (auto* o = plan.as<FilterOp>()) {
    LogicalOperator input = push_filters_down(std::move(*o->input));
    return try_push_filter_into(std::move(o->predicate), std::move(input));
  }
  if (auto* o = plan.as<ExpandOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<ProjectOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<AggregateOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<LimitOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<SkipOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<SortOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<DistinctOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<ReturnOp>())
    rewrite(o->input);
  else if (auto* o = plan.as<JoinOp>()) {
    rewrite(o->left);
    rewrite(o->right);
  }
  return plan;
}

LogicalOperator Optimizer::try_push_filter_into(LogicalExpression predicate, LogicalOperator input) {
  NameSet used;
  collect_variables(predicate, used);
  // Variables that an EXISTS block shares with the rows below count as used, so the filter never
  // moves below the operator that binds them; names local to the block do not.
  NameSet in_blocks;
  collect_block_variables(predicate, in_blocks);
  if (!in_blocks.empty()) {
    NameSet available;
    collect_output_variables_recursive(input, available);
    for (const std::string& name : in_blocks) {
      if (available.contains(name)) used.insert(name);
    }
  }
  auto stay = [&]() { return LogicalOperator(FilterOp{std::move(predicate), OpBox(std::move(input))}); };

  if (auto* o = input.as<ExpandOp>()) {
    for (const std::string& name : used) {
      if (name != o->from_variable) return stay();
    }
    *o->input = try_push_filter_into(std::move(predicate), std::move(*o->input));
    return input;
  }
  if (auto* o = input.as<ProjectOp>()) {
    for (const Projection& p : o->projections) {
      if (p.alias && used.contains(*p.alias)) return stay();
    }
    *o->input = try_push_filter_into(std::move(predicate), std::move(*o->input));
    return input;
  }
  if (auto* o = input.as<JoinOp>()) {
    if (used.empty()) return stay();
    NameSet left, right;
    collect_output_variables_recursive(*o->left, left);
    collect_output_variables_recursive(*o->right, right);
    bool in_left = meets(used, left), in_right = meets(used, right);
    if (in_left && !in_right) {
      *o->left = try_push_filter_into(std::move(predicate), std::move(*o->left));
      return input;
    }
    if (!in_left && in_right) {
      *o->right = try_push_filter_into(std::move(predicate), std::move(*o->right));
      return input;
    }
    return stay();
  }
  if (auto* o = input.as<ReturnOp>()) {
    *o->input = try_push_filter_into(std::move(predicate), std::move(*o->input));
    return input;
  }
  return stay();
}

}  // namespace tessarn
