#include "engine/query/optimizer.h"

#include "engine/query/plan_visit.h"

namespace tessarn {

using namespace logical;

namespace {

bool meets(const Optimizer::NameSet& a, const Optimizer::NameSet& b) {
  for (const std::string& name : a) {
    if (b.contains(name)) return true;
  }
  return false;
}

// Every variable a plan names: bound, used in expressions, or inside nested blocks (whose plans
// are taken from a work list, not by recursion).
void collect_plan_names(const LogicalOperator& root, Optimizer::NameSet& out) {
  std::vector<const LogicalOperator*> plans{&root};
  auto expression = [&](const LogicalExpression& e) {
    (void)visit_expression(e, [&](const LogicalExpression& x) {
      if (const std::string* name = named_variable(x)) out.insert(*name);
      if (const LogicalOperator* plan = subquery_plan(x)) plans.push_back(plan);
    });
  };
  while (!plans.empty()) {
    const LogicalOperator* plan = plans.back();
    plans.pop_back();
    (void)visit_plan_post_order(*plan, [&](const LogicalOperator& op) {
      if (auto* o = op.as<NodeScanOp>()) {
        out.insert(o->variable);
      } else if (auto* o = op.as<ExpandOp>()) {
        out.insert(o->from_variable);
        out.insert(o->to_variable);
        if (o->edge_variable) out.insert(*o->edge_variable);
      }
      for_each_expression(op, expression);
    });
  }
}

}  // namespace

// A comprehension's or reduce's own variables are no names of the rows (a filter using one can
// still sink to where the rows bind the rest).
void Optimizer::collect_variables(const LogicalExpression& expression, NameSet& out) {
  NameSet locals;
  (void)visit_expression(expression, [&out, &locals](const LogicalExpression& e) {
    if (const std::string* name = named_variable(e)) out.insert(*name);
    if (auto* c = e.as<expr::ListComprehension>()) locals.insert(c->variable);
    if (auto* r = e.as<expr::Reduce>()) {
      locals.insert(r->accumulator);
      locals.insert(r->variable);
    }
  });
  for (const std::string& name : locals) out.erase(name);
}

void Optimizer::collect_block_variables(const LogicalExpression& expression, NameSet& out) {
  (void)visit_expression(expression, [&out](const LogicalExpression& e) {
    if (const LogicalOperator* plan = subquery_plan(e)) collect_plan_names(*plan, out);
  });
}

void Optimizer::collect_output_variables_recursive(const LogicalOperator& op, NameSet& out) {
  // enter() says whether the operator's inputs contribute too.
  (void)visit_plan(
      op,
      [&out](const LogicalOperator& o) -> bool {
        if (auto* x = o.as<NodeScanOp>()) {
          out.insert(x->variable);
          return false;
        }
        if (auto* x = o.as<EdgeScanOp>()) {
          out.insert(x->variable);
          return false;
        }
        if (auto* x = o.as<ExpandOp>()) {
          out.insert(x->to_variable);
          if (x->edge_variable) out.insert(*x->edge_variable);
          return true;
        }
        if (auto* x = o.as<ProjectOp>()) {
          for (const Projection& p : x->projections) {
            if (p.alias) out.insert(*p.alias);
          }
          return true;
        }
        if (auto* x = o.as<AggregateOp>()) {
          for (const LogicalExpression& e : x->group_by) collect_variables(e, out);
          for (const std::string& name : x->group_names) out.insert(name);
          for (const AggregateExpr& a : x->aggregates) {
            if (a.alias) out.insert(*a.alias);
          }
          return false;
        }
        if (auto* x = o.as<UnwindOp>()) {
          out.insert(x->variable);
          return true;
        }
        if (auto* x = o.as<OptionalOp>()) {
          for (const std::string& name : x->variables) out.insert(name);
          return true;
        }
        if (auto* x = o.as<UpdateOp>()) {
          for (const WriteAction& a : x->actions) {
            if (a.kind == WriteAction::Kind::CreateNode || a.kind == WriteAction::Kind::CreateEdge ||
                a.kind == WriteAction::Kind::MergeNode)
              out.insert(a.variable);
          }
          return true;
        }
        return o.as<FilterOp>() || o.as<SortOp>() || o.as<ReturnOp>() || o.as<LimitOp>() || o.as<SkipOp>() ||
               o.as<DistinctOp>() || o.as<JoinOp>();
      },
      [](const LogicalOperator&) {});
}

// Post-order: a filter is placed once everything below it has been rewritten. Only these
// operators have their inputs rewritten; below any other, filters stay where they are.
LogicalOperator Optimizer::push_filters_down(LogicalOperator plan) {
  auto rewrites_inputs = [](const LogicalOperator& op) {
    return op.as<FilterOp>() || op.as<ExpandOp>() || op.as<ProjectOp>() || op.as<AggregateOp>() ||
           op.as<LimitOp>() || op.as<SkipOp>() || op.as<SortOp>() || op.as<DistinctOp>() ||
           op.as<ReturnOp>() || op.as<JoinOp>();
  };
  (void)visit_plan(plan, rewrites_inputs, [this](LogicalOperator& op) {
    auto* filter = op.as<FilterOp>();
    if (!filter) return;
    LogicalExpression predicate = std::move(filter->predicate);
    LogicalOperator input = std::move(*filter->input);
    op = try_push_filter_into(std::move(predicate), std::move(input));
  });
  return plan;
}

// Walks down from `input` while the filter may pass the operator at hand, then wraps the operator
// where it stops.
LogicalOperator Optimizer::try_push_filter_into(LogicalExpression predicate, LogicalOperator input) {
  NameSet variables;
  collect_variables(predicate, variables);
  // Variables that an EXISTS block shares with the rows below count as used, so the filter never
  // moves below the operator that binds them; names local to the block do not.
  NameSet in_blocks;
  collect_block_variables(predicate, in_blocks);

  LogicalOperator root = std::move(input);
  LogicalOperator* at = &root;
  while (true) {
    NameSet used = variables;
    if (!in_blocks.empty()) {
      NameSet available;
      collect_output_variables_recursive(*at, available);
      for (const std::string& name : in_blocks) {
        if (available.contains(name)) used.insert(name);
      }
    }
    LogicalOperator* below = nullptr;
    if (auto* o = at->as<ExpandOp>()) {
      bool only_from = true;
      for (const std::string& name : used) only_from = only_from && name == o->from_variable;
      if (only_from) below = o->input.get();
    } else if (auto* o = at->as<ProjectOp>()) {
      bool names_alias = false;
      for (const Projection& p : o->projections) names_alias = names_alias || (p.alias && used.contains(*p.alias));
      if (!names_alias) below = o->input.get();
    } else if (auto* o = at->as<JoinOp>(); o && !used.empty()) {
      NameSet left, right;
      collect_output_variables_recursive(*o->left, left);
      collect_output_variables_recursive(*o->right, right);
      bool in_left = meets(used, left), in_right = meets(used, right);
      if (in_left && !in_right) below = o->left.get();
      if (!in_left && in_right) below = o->right.get();
    } else if (auto* o = at->as<ReturnOp>()) {
      below = o->input.get();
    }
    if (!below) break;
    at = below;
  }
  *at = LogicalOperator(FilterOp{std::move(predicate), OpBox(std::move(*at))});
  return root;
}

}  // namespace tessarn
