/*
 * Checks the semantic binder on translated queries and on plans assembled by hand. Each case
 * compares the rendered error, or "ok", from Binder::bind, and further cases read the returned
 * context for the order and kinds of the bound variables. Queries are translated first, so a
 * translation failure shows up with a "translate: " prefix instead of passing for a binding error.
 * Hand-built plans reach checks that a query does not easily produce, such as expanding from an
 * aggregate's column.
 */
#include "engine/query/binder.h"

#include <gtest/gtest.h>

#include "engine/query/translator.h"

namespace tessarn {
namespace {

using namespace logical;

// "ok" or the rendered error of binding the translated query.
std::string bind_text(std::string_view query) {
  auto plan = translate(query);
  if (!plan.ok()) return "translate: " + plan.error().render();
  auto r = Binder().bind(*plan);
  return r.ok() ? "ok" : r.error().render();
}

// Binds a plan built directly from logical operators, skipping the translator, so only the
// binder's own message is seen.
std::string bind_text(const LogicalOperator& plan) {
  auto r = Binder().bind(plan);
  return r.ok() ? "ok" : r.error().render();
}

// Each query is translated and bound on its own, and the expected text is the whole rendered
// error, so a change in wording or in which check fires first fails here.
TEST(BinderTest, QueriesAndMessages) {
  struct Case {
    std::string query, text;
  } cases[] = {
      {"MATCH (n) RETURN m", "Query error: semantic error: Undefined variable 'm'"},
      {"MATCH (n) RETURN m.name", "Query error: semantic error: Undefined variable 'm' in property access"},
      {"MATCH (n) WHERE n.age > 3 RETURN n", "ok"},
      {"MATCH (n) WHERE m.age > 3 RETURN n",
       "Query error: semantic error: Undefined variable 'm' in property access"},
      // WITH aliases are variables afterwards, and only the WITH items are.
      {"MATCH (n) WITH n.name AS x RETURN x", "ok"},
      {"MATCH (n) WITH n.name AS x WHERE x >= 'B' RETURN x ORDER BY x", "ok"},
      {"MATCH (n) WITH n AS m RETURN m.name", "ok"},
      {"MATCH (n) WITH n.name AS x RETURN n", "Query error: semantic error: Undefined variable 'n'"},
      {"MATCH (n) WITH n.name AS x WHERE n.age > 1 RETURN x",
       "Query error: semantic error: Undefined variable 'n' in property access"},
      // ORDER BY may name a RETURN alias (and still any variable of the match).
      {"MATCH (n) RETURN n.name AS nm ORDER BY nm", "ok"},
      {"MATCH (n) RETURN n.name AS nm ORDER BY n.age, nm", "ok"},
      {"MATCH (n) RETURN n.name AS nm ORDER BY zz", "Query error: semantic error: Undefined variable 'zz'"},
      {"MATCH (n) RETURN n ORDER BY m.x",
       "Query error: semantic error: Undefined variable 'm' in property access"},
      // An EXISTS block is bound too: it sees the outer variables, and its own stay inside it.
      {"MATCH (n) WHERE EXISTS { MATCH (zz)-[:R]->(q) WHERE nope.x = 1 } RETURN n",
       "Query error: semantic error: Undefined variable 'nope' in property access"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(q) WHERE q.x = n.x } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(q) } RETURN q", "Query error: semantic error: Undefined variable 'q'"},
      // A variable means one element: a node used again as an edge (or the reverse) is refused.
      {"MATCH (a)-[r]->(b) MATCH (b)-[a]->(c) RETURN c", "Query error: semantic error: Variable 'a' is not an edge"},
      {"MATCH (a)-[r]->(b) MATCH (a)-[s]->(r) RETURN a", "Query error: semantic error: Variable 'r' is not a node"},
      {"MATCH (a) WITH a.x AS v MATCH (b)-[:R]->(v) RETURN b", "Query error: semantic error: Variable 'v' is not a node, cannot expand from it"},
      {"MATCH (a) MATCH (a)-[r]->(b) RETURN a, r, b", "ok"},
      {"MATCH ()-[:R]->() RETURN 1", "ok"},
      {"MATCH (n) RETURN n.city, count(n) AS c ORDER BY n.city, c DESC", "ok"},
      {"MATCH (n) RETURN n.city AS city, count(n) ORDER BY city, count(n)", "ok"},
      {"MATCH (n) RETURN count(m)", "Query error: semantic error: Undefined variable 'm'"},
      {"MATCH (n {x: m.y}) RETURN n",
       "Query error: semantic error: Undefined variable 'm' in property access"},
      {"DELETE a, b", "Query error: semantic error: Undefined variable 'b' in DELETE"},
      {"DELETE a", "ok"},
      {"INSERT (a {x: 1}), (b)", "ok"},
  };
  // The query is streamed on failure so that the broken row of the table can be found.
  for (const Case& c : cases) EXPECT_EQ(bind_text(c.query), c.text) << c.query;
}

TEST(BinderTest, ContextOrderAndKinds) {
  auto plan = translate("MATCH (n) RETURN n.city, count(n) AS c");
  ASSERT_TRUE(plan.ok());
  // A plan that binds yields a context instead of an error, and variable_order lists names in the
  // order they are first bound.
  auto ctx = Binder().bind(*plan);
  ASSERT_TRUE(ctx.ok());
  // The grouping column is a variable above the aggregation, under its column name.
  EXPECT_EQ(ctx->variable_order, (std::vector<std::string>{"n", "c", "n.city"}));
  // The scan binds n with the node type, while the aggregate's output is not a node and gets the
  // any type.
  EXPECT_TRUE(ctx->get("n")->is_node);
  EXPECT_EQ(ctx->get("n")->data_type, LogicalType::node());
  EXPECT_FALSE(ctx->get("c")->is_node);
  EXPECT_EQ(ctx->get("c")->data_type, LogicalType::any());

  // Binding a variable twice keeps its first position.
  auto twice = translate("MATCH (a)-[r]->(b) MATCH (b)-[s]->(a) RETURN a");
  ASSERT_TRUE(twice.ok());
  auto ctx2 = Binder().bind(*twice);
  ASSERT_TRUE(ctx2.ok());
  // The second MATCH binds a and b again, so only s is appended after the first pattern's a, r and
  // b.
  EXPECT_EQ(ctx2->variable_order, (std::vector<std::string>{"a", "r", "b", "s"}));
  EXPECT_TRUE(ctx2->get("a")->is_node);
}

TEST(BinderTest, OperatorChecks) {
  // Wraps a node scan binding v, with its other two fields left empty, as the leaf of most
  // hand-built plans.
  auto scan = [](std::string v) {
    return LogicalOperator(NodeScanOp{std::move(v), std::nullopt, std::nullopt});
  };
  // Puts an outgoing expand from the variable from to a new variable t on top of input, so the
  // binder must find from among input's bindings and see that it is a node.
  auto expand_from = [](LogicalOperator input, std::string from) {
    return LogicalOperator(ExpandOp{std::move(from), "t", std::nullopt, ExpandDirection::Outgoing,
                                    std::nullopt, 1, 1, OpBox(std::move(input))});
  };
  // Binds e as an edge: a defined variable that still cannot be expanded from.
  LogicalOperator edges = EdgeScanOp{"e", std::nullopt, std::nullopt};
  // Count with no grouping keys over a scan of n, binding its result under c, which is not a node.
  LogicalOperator counted =
      AggregateOp{{}, {AggregateExpr{AggregateFunction::Count, std::nullopt, false, "c"}}, OpBox(scan("n"))};
  // Each case pairs a plan with the binder's full message. A variable with the _anon_ prefix
  // passes even though nothing binds it, while plain _anon does not, and a variable introduced by
  // UNWIND is visible to a filter above it.
  struct Case {
    LogicalOperator plan;
    std::string text;
  } cases[] = {
      {expand_from(scan("n"), "x"), "Query error: semantic error: Undefined variable 'x' in EXPAND"},
      {expand_from(edges, "e"),
       "Query error: semantic error: Variable 'e' is not a node, cannot expand from it"},
      {expand_from(counted, "c"),
       "Query error: semantic error: Variable 'c' is not a node, cannot expand from it"},
      {expand_from(scan("n"), "n"), "ok"},
      {CreateEdgeOp{std::nullopt, "x", "n", "R", {}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined source variable 'x' in CREATE EDGE"},
      {CreateEdgeOp{std::nullopt, "n", "y", "R", {}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined target variable 'y' in CREATE EDGE"},
      {CreateEdgeOp{"e", "n", "n", "R", {{"w", variable("e")}}, OpBox(scan("n"))}, "ok"},
      {DeleteEdgeOp{"r", OpBox(scan("n"))}, "Query error: semantic error: Undefined variable 'r' in DELETE"},
      {DeleteEdgeOp{"n", OpBox(scan("n"))}, "ok"},
      {SetPropertyOp{"m", {}, false, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm' in SET"},
      {SetPropertyOp{"n", {{"k", variable("q")}}, false, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'q'"},
      {AddLabelOp{"m", {"L"}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm' in SET labels"},
      {RemoveLabelOp{"m", {"L"}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm' in REMOVE labels"},
      {FilterOp{expr::Labels{"m"}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm' in function"},
      {FilterOp{expr::Type{"m"}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm' in function"},
      {FilterOp{expr::Id{"m"}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm' in function"},
      {FilterOp{variable("_anon_7"), OpBox(scan("n"))}, "ok"},
      {FilterOp{variable("_anon_"), OpBox(scan("n"))}, "ok"},
      {FilterOp{variable("_anon"), OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable '_anon'"},
      {FilterOp{expr::ExistsSubquery{OpBox(scan("zz"))}, OpBox(scan("n"))}, "ok"},
      {UnwindOp{variable("n"), "x", OpBox(scan("n"))}, "ok"},
      {FilterOp{binary(variable("x"), BinaryOp::Eq, literal(Value::integer(1))),
                OpBox(UnwindOp{variable("n"), "x", OpBox(scan("n"))})},
       "ok"},
      {MergeOp{"m", {"L"}, {{"k", variable("m")}}, {}, {}, OpBox(scan("n"))},
       "Query error: semantic error: Undefined variable 'm'"},
      // The first failing check ends the walk: the input's error comes before the operator's own.
      {DeleteNodeOp{"z", OpBox(DeleteNodeOp{"y", OpBox(scan("n"))})},
       "Query error: semantic error: Undefined variable 'y' in DELETE"},
      {EmptyOp{}, "ok"},
  };
  // debug() renders the plan into the failure message, since a hand-built operator has no query
  // text to show.
  for (const Case& c : cases) EXPECT_EQ(bind_text(c.plan), c.text) << c.plan.debug();
}

}  // namespace
}  // namespace tessarn
