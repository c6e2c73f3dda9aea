#pragma once
// The one way to visit the parts of a logical plan. Every pass over a plan (binder, optimizer,
// parameter substitution, explain text, copying and freeing, the planner) reaches children only
// through these, so a new operator or expression alternative is taught its children here alone.
//
// Children of one node:
//   for_each_child(e, f)       f(child) for each direct sub-expression of e, in evaluation order
//                              (left before right, base before index, CASE operand, each when/then
//                              pair, else). The plan of an EXISTS / COUNT block is not a child.
//   subquery_plan(e)           the plan of an EXISTS / COUNT block, or null for other expressions.
//   for_each_input(op, f)      f(input) for each input operator, in order (left before right, a
//                              union's inputs as listed); absent optional inputs are skipped.
//   for_each_expression(op, f) f(e) for each expression the operator holds itself (not those of its
//                              inputs), in the order the operator uses them.
// Each accepts a const or a mutable node and hands out children of the same constness, so a
// rewriting pass may replace a child in place (`child = rewrite(std::move(child))`).
//
// Whole trees, iteratively with an explicit stack (plans and expressions may be thousands of
// levels deep, so no pass may recurse along them):
//   visit_expression(root, f)          pre-order: f(e) before e's children, children in order.
//   visit_plan(root, enter, leave)     enter(op) before op's inputs, leave(op) after all of them.
// f and leave return void or Status; enter returns void, bool (false: do not visit this
// operator's inputs; leave is still called) or Status. The first error stops the walk and is
// returned. Neither walk enters EXISTS / COUNT plans; a pass that wants them calls the walk again
// on subquery_plan(e).
//
// A bottom-up builder (such as the physical planner) uses visit_plan with a stack of results:
// leave(op) pops one result per input (count them with for_each_input), builds op's result from
// them and pushes it; after the walk the stack holds the root's result. A node may be rewritten in
// leave (its inputs are finished and nothing else is pending below it), never in enter.

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "engine/query/logical_plan.h"

namespace tessarn::logical {

template <typename T>
concept PlanExpression = std::is_same_v<std::remove_const_t<T>, LogicalExpression>;
template <typename T>
concept PlanOperator = std::is_same_v<std::remove_const_t<T>, LogicalOperator>;

namespace visit_detail {

// A child held in a box, with the constness of its holder.
template <typename T, typename F>
void box(Box<T>& b, F& f) {
  if (b.get()) f(*b);  // empty only while a tree is being taken apart
}
template <typename T, typename F>
void box(const Box<T>& b, F& f) {
  if (b.get()) f(std::as_const(*b));
}
template <typename T, typename F>
void optional_box(std::optional<Box<T>>& b, F& f) {
  if (b) box(*b, f);
}
template <typename T, typename F>
void optional_box(const std::optional<Box<T>>& b, F& f) {
  if (b) box(*b, f);
}

// Runs a callback that returns void, bool or Status; false means "skip", an error stops.
struct Outcome {
  Status status;
  bool go_on = true;
};
template <typename F, typename... A>
Outcome run(F& f, A&... a) {
  using R = decltype(f(a...));
  if constexpr (std::is_void_v<R>) {
    f(a...);
    return {};
  } else if constexpr (std::is_same_v<R, bool>) {
    return {Status(), f(a...)};
  } else {
    return {f(a...), true};
  }
}

}  // namespace visit_detail

template <PlanExpression E, typename F>
void for_each_child(E& e, F&& f) {
  using visit_detail::box;
  using visit_detail::optional_box;
  std::visit(
      [&f](auto& x) {
        using X = std::remove_const_t<std::remove_reference_t<decltype(x)>>;
        if constexpr (std::is_same_v<X, expr::Binary>) {
          box(x.left, f);
          box(x.right, f);
        } else if constexpr (std::is_same_v<X, expr::Unary>) {
          box(x.operand, f);
        } else if constexpr (std::is_same_v<X, expr::FunctionCall>) {
          for (auto& a : x.args) f(a);
        } else if constexpr (std::is_same_v<X, expr::List>) {
          for (auto& a : x.elements) f(a);
        } else if constexpr (std::is_same_v<X, expr::Map>) {
          for (auto& m : x.entries) box(m.value, f);
        } else if constexpr (std::is_same_v<X, expr::IndexAccess>) {
          box(x.base, f);
          box(x.index, f);
        } else if constexpr (std::is_same_v<X, expr::SliceAccess>) {
          box(x.base, f);
          optional_box(x.start, f);
          optional_box(x.end, f);
        } else if constexpr (std::is_same_v<X, expr::Case>) {
          optional_box(x.operand, f);
          for (auto& w : x.when_clauses) {
            box(w.condition, f);
            box(w.result, f);
          }
          optional_box(x.else_clause, f);
        } else if constexpr (std::is_same_v<X, expr::ListComprehension>) {
          box(x.list_expr, f);
          optional_box(x.filter_expr, f);
          box(x.map_expr, f);
        } else if constexpr (std::is_same_v<X, expr::Reduce>) {
          box(x.init, f);
          box(x.list, f);
          box(x.step, f);
        }
        // Literal, Variable, Property, Parameter, Labels, Type, Id: leaves. ExistsSubquery and
        // CountSubquery hold a plan, reached through subquery_plan.
      },
      e.node);
}

// The variable a leaf names (Variable, Property, Labels, Type, Id), or null for other expressions.
template <PlanExpression E>
auto* named_variable(E& e) {
  using Name = std::conditional_t<std::is_const_v<E>, const std::string, std::string>;
  auto& n = e.node;
  Name* name = nullptr;
  if (auto* v = std::get_if<expr::Variable>(&n)) name = &v->name;
  else if (auto* p = std::get_if<expr::Property>(&n)) name = &p->variable;
  else if (auto* l = std::get_if<expr::Labels>(&n)) name = &l->variable;
  else if (auto* t = std::get_if<expr::Type>(&n)) name = &t->variable;
  else if (auto* i = std::get_if<expr::Id>(&n)) name = &i->variable;
  return name;
}

// The plan inside an EXISTS or COUNT block (null when there is none).
inline const LogicalOperator* subquery_plan(const LogicalExpression& e) {
  if (auto* x = e.as<expr::ExistsSubquery>()) return x->plan.get();
  if (auto* x = e.as<expr::CountSubquery>()) return x->plan.get();
  return nullptr;
}
inline LogicalOperator* subquery_plan(LogicalExpression& e) {
  if (auto* x = e.as<expr::ExistsSubquery>()) return x->plan.get();
  if (auto* x = e.as<expr::CountSubquery>()) return x->plan.get();
  return nullptr;
}

template <PlanOperator Op, typename F>
void for_each_input(Op& op, F&& f) {
  using visit_detail::box;
  using visit_detail::optional_box;
  std::visit(
      [&f](auto& x) {
        using X = std::remove_const_t<std::remove_reference_t<decltype(x)>>;
        if constexpr (std::is_same_v<X, UnionOp>) {
          for (auto& in : x.inputs) f(in);
        } else if constexpr (requires { x.left; x.right; }) {  // Join, LeftJoin, AntiJoin
          box(x.left, f);
          box(x.right, f);
        } else if constexpr (requires { x.input.has_value(); }) {  // optional input
          optional_box(x.input, f);
        } else if constexpr (requires { x.input; }) {
          box(x.input, f);
        }
        // Empty: no input.
      },
      op.node);
}

template <PlanOperator Op, typename F>
void for_each_expression(Op& op, F&& f) {
  std::visit(
      [&f](auto& x) {
        using X = std::remove_const_t<std::remove_reference_t<decltype(x)>>;
        auto properties = [&f](auto& list) {
          for (auto& entry : list) f(entry.second);
        };
        if constexpr (std::is_same_v<X, FilterOp>) {
          f(x.predicate);
        } else if constexpr (std::is_same_v<X, ProjectOp>) {
          for (auto& p : x.projections) f(p.expression);
        } else if constexpr (std::is_same_v<X, JoinOp>) {
          for (auto& c : x.conditions) {
            f(c.left);
            f(c.right);
          }
        } else if constexpr (std::is_same_v<X, AggregateOp>) {
          for (auto& g : x.group_by) f(g);
          for (auto& a : x.aggregates) {
            if (a.expression) f(*a.expression);
            if (a.fraction) f(*a.fraction);
          }
        } else if constexpr (std::is_same_v<X, SortOp>) {
          for (auto& k : x.keys) f(k.expression);
        } else if constexpr (std::is_same_v<X, ReturnOp>) {
          for (auto& item : x.items) f(item.expression);
        } else if constexpr (std::is_same_v<X, CreateNodeOp> || std::is_same_v<X, CreateEdgeOp> ||
                             std::is_same_v<X, SetPropertyOp>) {
          properties(x.properties);
        } else if constexpr (std::is_same_v<X, MergeOp>) {
          properties(x.match_properties);
          properties(x.on_create);
          properties(x.on_match);
        } else if constexpr (std::is_same_v<X, OptionalOp>) {
          f(x.block);
        } else if constexpr (std::is_same_v<X, UpdateOp>) {
          for (auto& a : x.actions) {
            properties(a.properties);
            if (a.value) f(*a.value);
          }
        } else if constexpr (std::is_same_v<X, LeftJoinOp>) {
          if (x.condition) f(*x.condition);
        } else if constexpr (std::is_same_v<X, BindOp> || std::is_same_v<X, UnwindOp>) {
          f(x.expression);
        } else if constexpr (std::is_same_v<X, ExpandOp>) {
          properties(x.edge_properties);
        }
        // The rest hold no expression.
      },
      op.node);
}

template <PlanExpression E, typename F>
Status visit_expression(E& root, F&& f) {
  std::vector<E*> pending{&root};
  std::vector<E*> children;
  while (!pending.empty()) {
    E* e = pending.back();
    pending.pop_back();
    visit_detail::Outcome outcome = visit_detail::run(f, *e);
    if (!outcome.status.ok()) return outcome.status;
    // Pushed in reverse, so the first child is visited next.
    children.clear();
    for_each_child(*e, [&children](E& child) { children.push_back(&child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return {};
}

template <PlanOperator Op, typename Enter, typename Leave>
Status visit_plan(Op& root, Enter&& enter, Leave&& leave) {
  struct Frame {
    Op* op;
    bool entered;
  };
  std::vector<Frame> stack{{&root, false}};
  std::vector<Op*> inputs;
  while (!stack.empty()) {
    Frame& top = stack.back();
    Op* op = top.op;
    if (top.entered) {
      stack.pop_back();
      visit_detail::Outcome outcome = visit_detail::run(leave, *op);
      if (!outcome.status.ok()) return outcome.status;
      continue;
    }
    top.entered = true;
    visit_detail::Outcome outcome = visit_detail::run(enter, *op);
    if (!outcome.status.ok()) return outcome.status;
    if (!outcome.go_on) continue;
    inputs.clear();
    for_each_input(*op, [&inputs](Op& in) { inputs.push_back(&in); });
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) stack.push_back({*it, false});
  }
  return {};
}

// visit_plan without an enter step.
template <PlanOperator Op, typename Leave>
Status visit_plan_post_order(Op& root, Leave&& leave) {
  return visit_plan(root, [](Op&) {}, std::forward<Leave>(leave));
}

}  // namespace tessarn::logical
