/*
 * Tests the generic walkers over logical plans: the enumerators of an expression's children and of
 * an operator's inputs and held expressions, the pre- and post-order plan walks with skipping and
 * early stop, and an expression walk that allows replacing a node. Table cases join the visited
 * variable names into one string in visit order. The last test builds trees far deeper than
 * queries allow. It then runs copying, printing, binding, substitution and filter push-down on a
 * thread with a small stack, so recursion that grows with depth would overflow it.
 */
#include "engine/query/plan_visit.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "engine/query/binder.h"
#include "engine/query/optimizer.h"
#include "engine/query/parameters.h"

namespace tessarn {
namespace {

using namespace logical;

LogicalExpression var(const std::string& name) { return variable(name); }
ExprBox boxed(LogicalExpression e) { return ExprBox(std::move(e)); }

// The names of the variables among the direct children, in visiting order.
template <typename Each>
std::string names(Each each) {
  std::string out;
  // A child that is not a variable appends ?, so a wrong kind of child shows up in the text.
  each([&out](const LogicalExpression& e) { out += e.as<expr::Variable>() ? e.as<expr::Variable>()->name : "?"; });
  return out;
}

TEST(PlanVisitTest, ChildrenOfEachExpressionInEvaluationOrder) {
  std::vector<expr::WhenClause> whens;
  whens.push_back({boxed(var("b")), boxed(var("c"))});
  whens.push_back({boxed(var("d")), boxed(var("e"))});
  std::vector<expr::MapEntry> entries;
  entries.push_back({"k", boxed(var("a"))});
  entries.push_back({"l", boxed(var("b"))});
  struct Case {
    LogicalExpression e;
    std::string children;
  } cases[] = {
      {binary(var("a"), BinaryOp::Add, var("b")), "ab"},
      {expr::Unary{UnaryOp::Not, boxed(var("a"))}, "a"},
      {expr::FunctionCall{"f", {var("a"), var("b"), var("c")}}, "abc"},
      {expr::List{{var("a"), var("b")}}, "ab"},
      {expr::Map{std::move(entries)}, "ab"},
      {expr::IndexAccess{boxed(var("a")), boxed(var("b"))}, "ab"},
      {expr::SliceAccess{boxed(var("a")), std::nullopt, boxed(var("c"))}, "ac"},
      {expr::Case{boxed(var("a")), std::move(whens), boxed(var("f"))}, "abcdef"},
      {expr::Case{std::nullopt, {}, std::nullopt}, ""},
      {expr::ListComprehension{"x", boxed(var("a")), boxed(var("b")), boxed(var("c"))}, "abc"},
      {expr::ListComprehension{"x", boxed(var("a")), std::nullopt, boxed(var("c"))}, "ac"},
      {var("a"), ""},
      {property("a", "p"), ""},
      {expr::Parameter{"p"}, ""},
      {expr::Labels{"a"}, ""},
      {expr::ExistsSubquery{OpBox(NodeScanOp{"a", std::nullopt, std::nullopt})}, ""},
  };
  // Absent optional parts, as in the slice and the second comprehension, are skipped rather than
  // reported. A Case with nothing in it has no children, and an EXISTS block's plan is not among
  // its children.
  for (Case& c : cases) {
    // std::as_const selects the const overload of for_each_child; the next check uses the mutable
    // one.
    EXPECT_EQ(names([&](auto f) { for_each_child(std::as_const(c.e), f); }), c.children) << c.e.debug();
    // The mutable form hands out the same slots.
    EXPECT_EQ(names([&](auto f) { for_each_child(c.e, f); }), c.children) << c.e.debug();
  }
  LogicalExpression exists = expr::ExistsSubquery{OpBox(NodeScanOp{"a", std::nullopt, std::nullopt})};
  // subquery_plan reaches the block's plan instead, and gives null for an expression without one.
  ASSERT_NE(subquery_plan(exists), nullptr);
  EXPECT_NE(subquery_plan(exists)->as<NodeScanOp>(), nullptr);
  EXPECT_EQ(subquery_plan(var("a")), nullptr);
}

LogicalOperator scan(const std::string& v) { return NodeScanOp{v, std::nullopt, std::nullopt}; }

TEST(PlanVisitTest, InputsAndHeldExpressionsOfOperators) {
  PropertyList match, create, on_match;
  match.emplace_back("k", var("a"));
  create.emplace_back("k", var("b"));
  on_match.emplace_back("k", var("c"));
  std::vector<AggregateExpr> aggregates;
  aggregates.push_back({AggregateFunction::Count, std::nullopt, false, std::nullopt});
  aggregates.push_back({AggregateFunction::Sum, var("c"), false, std::string("s")});
  std::vector<LogicalOperator> union_inputs;
  union_inputs.push_back(scan("x"));
  union_inputs.push_back(scan("y"));
  union_inputs.push_back(scan("z"));
  struct Case {
    LogicalOperator op;
    std::string inputs;       // scan variables of the inputs, in order
    std::string expressions;  // variables of the held expressions, in order
  } cases[] = {
      {scan("a"), "", ""},
      {NodeScanOp{"a", std::nullopt, OpBox(scan("x"))}, "x", ""},
      {FilterOp{var("a"), OpBox(scan("x"))}, "x", "a"},
      {JoinOp{OpBox(scan("x")), OpBox(scan("y")), JoinType::Inner, {{var("a"), var("b")}, {var("c"), var("d")}}},
       "xy", "abcd"},
      {LeftJoinOp{OpBox(scan("x")), OpBox(scan("y")), var("a")}, "xy", "a"},
      {AntiJoinOp{OpBox(scan("x")), OpBox(scan("y"))}, "xy", ""},
      {UnionOp{std::move(union_inputs)}, "xyz", ""},
      {AggregateOp{{var("a"), var("b")}, std::move(aggregates), OpBox(scan("x"))}, "x", "abc"},
      {MergeOp{"n", {}, std::move(match), std::move(create), std::move(on_match), OpBox(scan("x"))}, "x", "abc"},
      {CreateNodeOp{"n", {}, {}, std::nullopt}, "", ""},
      {LimitOp{3, std::nullopt, OpBox(scan("x"))}, "x", ""},
      {EmptyOp{}, "", ""},
  };
  // Join conditions yield their left then right sides in order. An aggregate yields its group
  // expressions before its aggregate arguments and skips a count without an argument. A merge
  // yields its match, create and on-match properties in that order.
  for (Case& c : cases) {
    std::string inputs;
    // Every input in these cases is a scan, so its variable names it.
    for_each_input(std::as_const(c.op), [&inputs](const LogicalOperator& in) { inputs += in.as<NodeScanOp>()->variable; });
    EXPECT_EQ(inputs, c.inputs) << c.op.debug();
    EXPECT_EQ(names([&](auto f) { for_each_expression(std::as_const(c.op), f); }), c.expressions) << c.op.debug();
  }
}

TEST(PlanVisitTest, WalksVisitInOrderSkipAndStop) {
  // Join(Filter(Scan a), Distinct(Scan b))
  LogicalOperator plan = JoinOp{OpBox(FilterOp{var("a"), OpBox(scan("a"))}), OpBox(DistinctOp{OpBox(scan("b"))}),
                                JoinType::Cross, {}};
  // Any operator that is not a scan, filter or distinct is the join.
  auto label = [](const LogicalOperator& op) -> std::string {
    if (auto* s = op.as<NodeScanOp>()) return s->variable;
    if (op.as<FilterOp>()) return "F";
    if (op.as<DistinctOp>()) return "D";
    return "J";
  };
  std::string trace;
  Status status = visit_plan(
      std::as_const(plan), [&](const LogicalOperator& op) { trace.append("<").append(label(op)); },
      [&](const LogicalOperator& op) { trace.append(label(op)).append(">"); });
  EXPECT_TRUE(status.ok());
  // enter runs before and leave after an operator's inputs, left input first, so each subtree's
  // text sits between its own < and >.
  EXPECT_EQ(trace, "<J<F<aa>F><D<bb>D>J>");

  // enter() returning false keeps the walk out of that operator's inputs.
  trace.clear();
  (void)visit_plan(
      std::as_const(plan),
      [&](const LogicalOperator& op) {
        trace.append("<").append(label(op));
        // Returning false for the filter skips its scan, but leave still runs for the filter,
        // giving <FF>.
        return !op.as<FilterOp>();
      },
      [&](const LogicalOperator& op) { trace.append(label(op)).append(">"); });
  EXPECT_EQ(trace, "<J<FF><D<bb>D>J>");

  // The first error ends the walk.
  trace.clear();
  // Post-order visits inputs first: scan a, then the filter, which returns an error, so the b
  // branch and the join are never reached.
  status = visit_plan_post_order(std::as_const(plan), [&](const LogicalOperator& op) -> Status {
    trace += label(op);
    if (op.as<FilterOp>()) return Error::internal("stop");
    return {};
  });
  EXPECT_EQ(status.error().render(), "Internal error: stop");
  EXPECT_EQ(trace, "aF");

  // Expressions: pre-order, children in order; a replaced node's new children are walked.
  LogicalExpression e = binary(expr::FunctionCall{"f", {var("a"), expr::Parameter{"p"}}}, BinaryOp::Or, var("c"));
  trace.clear();
  (void)visit_expression(e, [&](LogicalExpression& x) {
    // The parameter p is replaced by a list holding b. The walk then descends into that list, so b
    // is seen in p's place and the trace reads a, b, c.
    if (x.as<expr::Parameter>()) x = expr::List{{var("b")}};
    if (auto* v = x.as<expr::Variable>()) trace += v->name;
  });
  EXPECT_EQ(trace, "abc");
}

// Runs `body` on a thread with a 512 KiB stack, as a Python thread may have.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB is 524288 bytes.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The const_cast serves only pthread's void* argument; run casts it back to const before
  // calling.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  // Joining before returning keeps body, owned by the caller, alive for the whole run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Plans far deeper than any query can produce: every pass, copying, printing and freeing must work
// through lists, not recursion, or these overflow the small stack.
TEST(PlanVisitTest, DeepTreesNeedNoStack) {
  // The join builder uses kDepth / 2 joins and the EXISTS builder kDepth / 4 blocks, so each tree
  // is still thousands of levels deep.
  constexpr int kDepth = 30000;
  std::function<LogicalOperator()> builders[] = {
      // A long chain of operators, each holding an expression.
      [] {
        LogicalOperator plan = scan("a");
        // Each pass wraps the previous plan, so the scan ends up at the bottom under kDepth
        // filters.
        for (int i = 0; i < kDepth; ++i) plan = FilterOp{property("a", "x"), OpBox(std::move(plan))};
        return LogicalOperator(ReturnOp{{{var("a"), std::nullopt}}, false, OpBox(std::move(plan))});
      },
      // Right-deep joins.
      [] {
        LogicalOperator plan = scan("a");
        for (int i = 0; i < kDepth / 2; ++i)
          plan = JoinOp{OpBox(scan("a")), OpBox(std::move(plan)), JoinType::Cross, {}};
        return plan;
      },
      // One deeply nested expression of every nesting kind, with a parameter at the bottom.
      [] {
        LogicalExpression e = expr::Parameter{"p"};
        for (int i = 0; i < kDepth; ++i) {
          // Rotating over four cases puts each nesting kind (unary, list, binary and call) at
          // every fourth level.
          switch (i % 4) {
            case 0:
              e = expr::Unary{UnaryOp::Not, boxed(std::move(e))};
              break;
            case 1: {
              std::vector<LogicalExpression> elements;  // not an initializer list: that would copy
              elements.push_back(var("a"));
              elements.push_back(std::move(e));
              e = expr::List{std::move(elements)};
              break;
            }
            case 2:
              e = binary(var("a"), BinaryOp::And, std::move(e));  // right-deep, not a chain
              break;
            default: {
              std::vector<LogicalExpression> args;
              args.push_back(std::move(e));
              e = expr::FunctionCall{"f", std::move(args)};
            }
          }
        }
        return LogicalOperator(
            ReturnOp{{}, false, OpBox(FilterOp{std::move(e), OpBox(scan("a"))})});
      },
      // EXISTS blocks nested in each other.
      [] {
        LogicalOperator plan = scan("a");
        for (int i = 0; i < kDepth / 4; ++i) {
          LogicalExpression block = expr::ExistsSubquery{OpBox(std::move(plan))};
          // Each block holds the whole plan built so far, so plans nest inside expressions inside
          // plans.
          plan = FilterOp{std::move(block), OpBox(scan("a"))};
        }
        return plan;
      },
  };
  for (auto& build : builders) {
    on_small_stack([&] {
      LogicalOperator plan = build();
      LogicalOperator copy = plan;
      std::string text = plan.debug();
      EXPECT_EQ(copy.debug(), text);
      // Binding is expected to succeed, since every builder refers only to a, which its scans
      // bind.
      EXPECT_TRUE(Binder().bind(copy).ok());
      ParamMap params{{"p", Value::integer(7)}};
      EXPECT_TRUE(substitute_in_operator(copy, params).ok());
      // The copy is moved into the optimizer and replaced by its result.
      copy = Optimizer().push_filters_down(std::move(copy));
      EXPECT_EQ(plan.debug(), text);  // the original is untouched by work on the copy
      LogicalOperator assigned = EmptyOp{};
      // Copy assignment onto an existing plan must also work at this depth; the text sizes are
      // compared to check the result.
      assigned = plan;
      EXPECT_EQ(assigned.debug().size(), text.size());
    });
  }
}

}  // namespace
}  // namespace tessarn
