/*
 * Tests how query text is translated into logical operator trees, without binding or optimization,
 * so the trees are exactly what the translator builds. Cases compare either the full debug text or
 * the compact form from testing::shape, and filter_text pulls out the first filter's predicate to
 * check the restrictions made from labels and property maps. Further tests cover aggregating
 * returns, INSERT, semantic and syntax error messages, fresh anonymous names, contains_aggregate
 * on parsed expressions, same_expression, and deep copying of trees.
 */
#include "engine/query/translator.h"

#include <gtest/gtest.h>

#include "gql/parser.h"
#include "plan_shape.h"

namespace tessarn {
namespace {

using namespace logical;
using testing::shape;

// On failure this records a non-fatal failure and returns an EmptyOp, so comparisons on the result
// fail instead of reading a missing value.
LogicalOperator plan_of(std::string_view query) {
  auto r = translate(query);
  EXPECT_TRUE(r.ok()) << query << "\n" << (r.ok() ? "" : r.error().render());
  return r.ok() ? std::move(r).value() : LogicalOperator(EmptyOp{});
}

// The predicate of the first Filter found walking down single inputs.
std::string filter_text(const LogicalOperator& op) {
  // The search follows only Return, Expand and Project inputs; any other operator, such as Join or
  // Sort, ends it with "no filter".
  if (auto* f = op.as<FilterOp>()) return f->predicate.debug();
  if (auto* r = op.as<ReturnOp>()) return filter_text(*r->input);
  if (auto* e = op.as<ExpandOp>()) return filter_text(*e->input);
  if (auto* p = op.as<ProjectOp>()) return filter_text(*p->input);
  return "no filter";
}

TEST(TranslatorTest, DebugTextOfSimplePlans) {
  // An unlabelled pattern has label None, and a scan with no input prints input None.
  EXPECT_EQ(
      plan_of("MATCH (n:Person) RETURN n").debug(),
      "Return(ReturnOp { items: [ReturnItem { expression: Variable(\"n\"), alias: None }], distinct: false, "
      "input: NodeScan(NodeScanOp { variable: \"n\", label: Some(\"Person\"), input: None }) })");
  EXPECT_EQ(
      filter_text(plan_of("MATCH (a) WHERE a.age > 30 RETURN a")),
      "Binary { left: Property { variable: \"a\", property: \"age\" }, op: Gt, right: Literal(Int64(30)) }");
  EXPECT_EQ(
      plan_of("MATCH (a)-[:KNOWS]->(b) RETURN b").debug(),
      "Return(ReturnOp { items: [ReturnItem { expression: Variable(\"b\"), alias: None }], distinct: false, "
      "input: Expand(ExpandOp { from_variable: \"a\", to_variable: \"b\", edge_variable: None, direction: "
      "Outgoing, edge_type: Some(\"KNOWS\"), min_hops: 1, max_hops: Some(1), input: NodeScan(NodeScanOp { "
      "variable: \"a\", label: None, input: None }) }) })");
  // One item per literal kind, plus a function call kept with the casing as written, unary minus
  // and NOT.
  EXPECT_EQ(
      plan_of("MATCH (n) RETURN n.name AS x, 1.5, 'a', null, true, [1], toString(n), -n.x, NOT true").debug(),
      "Return(ReturnOp { items: [ReturnItem { expression: Property { variable: \"n\", property: \"name\" }, "
      "alias: Some(\"x\") }, ReturnItem { expression: Literal(Float64(1.5)), alias: None }, ReturnItem { "
      "expression: Literal(String(\"a\")), alias: None }, ReturnItem { expression: Literal(Null), alias: "
      "None "
      "}, ReturnItem { expression: Literal(Bool(true)), alias: None }, ReturnItem { expression: "
      "List([Literal(Int64(1))]), alias: None }, ReturnItem { expression: FunctionCall { name: \"toString\", args: "
      "[Variable(\"n\")] }, alias: None }, ReturnItem { expression: Unary { op: Neg, operand: Property { "
      "variable: \"n\", property: \"x\" } }, alias: None }, ReturnItem { expression: Unary { op: Not, "
      "operand: Literal(Bool(true)) }, alias: None }], distinct: false, input: NodeScan(NodeScanOp { "
      "variable: \"n\", label: None, input: None }) })");
}

// ORDER BY sorts below the Return, while SKIP and LIMIT wrap it, LIMIT outermost. An OPTIONAL
// MATCH that reuses a expands from an Empty leaf under Optional, whereas one sharing nothing
// becomes a LeftJoin.
TEST(TranslatorTest, PlanShapes) {
  struct Case {
    std::string query, shape;
  } cases[] = {
      {"MATCH (a)-[:KNOWS]->(b) RETURN b", "Return(Expand(a->b, Scan(a)))"},
      {"MATCH (n) RETURN n.name ORDER BY n.name SKIP 1 LIMIT 2", "Limit 2(Skip 1(Return(Sort(Scan(n)))))"},
      {"MATCH (n) RETURN DISTINCT n LIMIT $k", "Limit $k(ReturnDistinct(Scan(n)))"},
      {"MATCH (n) RETURN n SKIP $s", "Skip $s(Return(Scan(n)))"},
      {"MATCH (n:Person) RETURN n.city, count(n) AS c", "Aggregate(Scan(n:Person))"},
      {"MATCH (n) RETURN count(n) SKIP 1 LIMIT 1", "Limit 1(Skip 1(Aggregate(Scan(n))))"},
      {"MATCH (n) WITH n, n.age AS age WHERE age > 1 RETURN n", "Return(Filter(Project(Scan(n))))"},
      {"MATCH (n) WITH DISTINCT n RETURN n", "Return(Distinct(Project(Scan(n))))"},
      {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN b", "Return(Optional(Scan(a), Expand(a->b, Empty)))"},
      {"MATCH (a) OPTIONAL MATCH (b)-[r]->(c) RETURN b", "Return(LeftJoin(Scan(a), Expand(b->c, Scan(b))))"},
      // Two edges or more in one MATCH: a filter above its patterns keeps the edges distinct.
      {"MATCH (a)<-[r]-(b)--(c) RETURN c", "Return(Filter(Expand(b->c, Expand(a->b, Scan(a)))))"},
      {"MATCH (a) WHERE a.x = 1 RETURN a", "Return(Filter(Scan(a)))"},
      // A variable means one node (or edge) throughout: a later pattern or clause expands from what is
      // bound (backwards from a bound node in the middle), a bound far end is tested by the
      // expansion, and a pattern sharing nothing is crossed.
      {"MATCH (a), (b) RETURN a", "Return(Join[Cross](Scan(a), Scan(b)))"},
      {"MATCH (a:Person) MATCH (a)-[:KNOWS]->(b) RETURN b", "Return(Expand(a->b, Scan(a:Person)))"},
      {"MATCH (a)->(b), (b)->(c), (d) RETURN c",
       "Return(Filter(Join[Cross](Expand(b->c, Expand(a->b, Scan(a))), Scan(d))))"},
      {"MATCH (a)-[r]->(b) MATCH (b)-[r]->(a) RETURN a", "Return(Expand(b->a, Expand(a->b, Scan(a))))"},
      {"MATCH (a) WITH a MATCH (a)->(b) RETURN b", "Return(Expand(a->b, Project(Scan(a))))"},
      {"MATCH (x)-[:K]->(x) RETURN x", "Return(Expand(x->x, Scan(x)))"},
      {"MATCH (b) MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a", "Return(Filter(Expand(b->a, Expand(b->c, Scan(b)))))"},
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN a",
       "Return(Filter(Expand(c->a, Expand(b->c, Expand(a->b, Scan(a))))))"},
      // Labels after the first and property maps restrict the match, right above the binding operator.
      {"MATCH (n:Person {name: 'Ann'}) RETURN n", "Return(Filter(Scan(n:Person)))"},
      {"MATCH (a {x: 1})-[:R]->(b:B) RETURN b", "Return(Filter(Expand(a->b, Filter(Scan(a)))))"},
      // Stand-alone statements.
      {"DELETE a, b", "Delete(b, Delete(a, Scan(a)))"},
      {"INSERT (a:Person {name: 'Ann'}), (b), (c)", "Return(CreateNode(c, CreateNode(b, CreateNode(a))))"},
  };
  // Each mismatch reports its query; the loop continues through every case.
  for (const Case& c : cases) EXPECT_EQ(shape(plan_of(c.query)), c.shape) << c.query;
}

TEST(TranslatorTest, PatternRestrictions) {
  // The first label goes on the scan, so only the property map becomes a filter.
  EXPECT_EQ(filter_text(plan_of("MATCH (n:Person {name: 'Ann'}) RETURN n")),
            "Binary { left: Property { variable: \"n\", property: \"name\" }, op: Eq, right: "
            "Literal(String(\"Ann\")) }");
  // A second label becomes a hasLabel call.
  EXPECT_EQ(filter_text(plan_of("MATCH (n:A:B) RETURN n")),
            "FunctionCall { name: \"hasLabel\", args: [Variable(\"n\"), Literal(String(\"B\"))] }");
  // An edge target keeps every label in the filter (an expansion has no label of its own).
  EXPECT_EQ(
      filter_text(plan_of("MATCH (a)-[:R]->(b:B:C {x: $p, x: 2}) RETURN b")),
      "Binary { left: Binary { left: Binary { left: FunctionCall { name: \"hasLabel\", args: "
      "[Variable(\"b\"), Literal(String(\"B\"))] }, op: And, right: FunctionCall { name: \"hasLabel\", args: "
      "[Variable(\"b\"), Literal(String(\"C\"))] } }, op: And, right: Binary { left: Property { variable: "
      "\"b\", property: \"x\" }, op: Eq, right: Parameter(\"p\") } }, op: And, right: Binary { left: "
      "Property { variable: \"b\", property: \"x\" }, op: Eq, right: Literal(Int64(2)) } }");
}

TEST(TranslatorTest, AggregatingReturn) {
  LogicalOperator plan = plan_of("MATCH (n:Person) RETURN n.city, count(n) AS c");
  EXPECT_EQ(
      plan.debug(),
      "Aggregate(AggregateOp { group_by: [Property { variable: \"n\", property: \"city\" }], aggregates: "
      "[AggregateExpr { function: Count, expression: Some(Variable(\"n\")), distinct: false, alias: "
      "Some(\"c\") }], input: NodeScan(NodeScanOp { variable: \"n\", label: Some(\"Person\"), input: None "
      "}) })");
  LogicalOperator count_rows = plan_of("MATCH (n) RETURN count()");
  // count() has no argument, so its expression is nullopt.
  EXPECT_EQ(count_rows.as<AggregateOp>()->aggregates[0].expression, std::nullopt);
  LogicalOperator all = plan_of("MATCH (n) RETURN SUM(n.a), avg(n.a), Min(n.a), max(n.a), collect(n.a)");
  std::string functions;
  // name_of gives the canonical function name whatever casing the query used.
  for (const AggregateExpr& a : all.as<AggregateOp>()->aggregates)
    functions += std::string(name_of(a.function)) + " ";
  EXPECT_EQ(functions, "Sum Avg Min Max Collect ");
  // Output column names keep the function's casing as written, e.g. "SUM(n.a)" and "Min(n.a)".
  EXPECT_EQ(aggregate_output_columns(*all.as<AggregateOp>()),
            (std::vector<std::string>{"SUM(n.a)", "avg(n.a)", "Min(n.a)", "max(n.a)", "collect(n.a)"}));

  // DISTINCT and ORDER BY act on the output rows; keys name output columns by alias or expression.
  LogicalOperator ordered = plan_of(
      "MATCH (n) RETURN DISTINCT n.city AS city, count(n) AS c, max(n.age) "
      "ORDER BY c DESC, city, n.city, max(n.age) SKIP 1 LIMIT 2");
  EXPECT_EQ(shape(ordered), "Limit 2(Skip 1(Sort(Distinct(Aggregate(Scan(n))))))");
  // This chain of casts relies on the shape checked just above.
  const SortOp& sort = *ordered.as<LimitOp>()->input->as<SkipOp>()->input->as<SortOp>();
  std::string keys;
  for (const SortKey& k : sort.keys)
    keys += k.expression.debug() + " " + std::string(name_of(k.order)) + "; ";
  // Sort keys are rewritten to variables naming output columns: n.city becomes its alias city,
  // while max(n.age), which has no alias, is named by its text.
  EXPECT_EQ(keys,
            "Variable(\"c\") Descending; Variable(\"city\") Ascending; Variable(\"city\") Ascending; "
            "Variable(\"max(n.age)\") Ascending; ");
}

TEST(TranslatorTest, InsertCreatesEveryNode) {
  LogicalOperator plan = plan_of("INSERT (a:Person:Admin {name: 'Ann', age: 3}), (b)");
  const ReturnOp& ret = *plan.as<ReturnOp>();
  ASSERT_EQ(ret.items.size(), 2u);
  EXPECT_EQ(ret.items[0].expression.debug(), "Variable(\"a\")");
  EXPECT_EQ(ret.items[1].expression.debug(), "Variable(\"b\")");
  // Nodes are created in the order written: b's CreateNode takes a's as input, and a's has none.
  EXPECT_EQ(ret.input->debug(),
            "CreateNode(CreateNodeOp { variable: \"b\", labels: [], properties: [], input: "
            "Some(CreateNode(CreateNodeOp { variable: \"a\", labels: [\"Person\", \"Admin\"], properties: "
            "[(\"name\", Literal(String(\"Ann\"))), (\"age\", Literal(Int64(3)))], input: None })) })");
}

TEST(TranslatorTest, Errors) {
  struct Case {
    std::string query, text;
  } cases[] = {
      // A user's mistake or a form not built yet is a semantic error, never an internal one.
      {"INSERT (a)-[:R]-(b)", "Query error: semantic error: INSERT needs a direction for each edge: -> or <-"},
      {"INSERT (a), (b)-[:R|S]->(c)", "Query error: semantic error: INSERT needs exactly one type for each edge"},
      {"CREATE NODE TYPE T", "Query error: semantic error: Schema statements not yet supported"},
      {"CREATE EDGE TYPE T (a INT)", "Query error: semantic error: Schema statements not yet supported"},
      {"MATCH (n) RETURN n LIMIT -1",
       "Query error: semantic error: LIMIT requires a non-negative integer literal or a parameter"},
      {"MATCH (n) RETURN n LIMIT 'x'",
       "Query error: semantic error: LIMIT requires a non-negative integer literal or a parameter"},
      {"MATCH (n) RETURN n SKIP 1 + 1",
       "Query error: semantic error: SKIP requires a non-negative integer literal or a parameter"},
      {"MATCH (n) RETURN count(n) SKIP 1.0",
       "Query error: semantic error: SKIP requires a non-negative integer literal or a parameter"},
      {"MATCH (n) RETURN count(n) ORDER BY n.name",
       "Query error: semantic error: ORDER BY after aggregation must name a returned item or its alias: n.name"},
      // The function table decides names and argument counts.
      {"MATCH (n) RETURN foo(n.k)", "Query error: semantic error: Unknown function: foo"},
      {"MATCH (n) RETURN size(1, 2)", "Query error: semantic error: size expects 1 argument, got 2"},
      {"MATCH (n) RETURN sum(n.k, n.a)", "Query error: semantic error: sum expects 1 argument, got 2"},
      {"MATCH (n) RETURN count(n, n)", "Query error: semantic error: count expects 0 or 1 arguments, got 2"},
      {"MATCH (n) WHERE hasLabel(n) RETURN n", "Query error: semantic error: hasLabel expects 2 arguments, got 1"},
      // Aggregates are computed per group, so only where groups are formed.
      {"MATCH (n) WHERE count(n) > 1 RETURN n", "Query error: semantic error: Aggregate function count is not allowed in WHERE"},
      {"MATCH (n) RETURN n ORDER BY max(n.k)", "Query error: semantic error: Aggregate function max is not allowed in ORDER BY"},
      {"MATCH (n) RETURN count(count(n))", "Query error: semantic error: Aggregate functions cannot be nested: count(count(n))"},
      {"MATCH (n) RETURN n.k + count(n)",
       "Query error: semantic error: Ambiguous aggregation expression: n.k + count(n) uses a value that is neither "
       "aggregated nor a grouping key"},
      {"MATCH (n) RETURN n.k AS x, n.a AS x", "Query error: semantic error: Multiple result columns with the same name: x"},
      {"MATCH (n) RETURN n, n", "Query error: semantic error: Multiple result columns with the same name: n"},
      {"MATCH (n) WITH n.a AS x, n.b AS x RETURN x",
       "Query error: semantic error: Multiple result columns with the same name: x"},
      {"MATCH (a) OPTIONAL MATCH (b)-[:R]->(c) WHERE c.k = a.k RETURN c",
       "Query error: semantic error: A WHERE after OPTIONAL MATCH that uses 'a', which the optional pattern does "
       "not name, is not supported yet"},
  };
  // ASSERT_FALSE stops the test at the first case that wrongly translates, since the next line
  // reads its error.
  for (const Case& c : cases) {
    auto r = translate(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error().render(), c.text) << c.query;
  }
  // Syntax errors pass through unchanged.
  auto syntax = translate("MATCH (n) RETURN sum(*)");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().query_error()->kind, QueryErrorKind::Syntax);
  EXPECT_EQ(syntax.error().query_error()->message, "Only count takes *");
}

TEST(TranslatorTest, AnonymousNamesAreFresh) {
  // Skips the six characters of the "_anon_" prefix and reads the number after it; stoul throws if
  // no digits follow.
  auto number = [](const std::string& name) { return std::stoul(name.substr(6)); };
  LogicalOperator first = plan_of("MATCH ()-[:R]->() RETURN 1");
  const ExpandOp& e1 = *first.as<ReturnOp>()->input->as<ExpandOp>();
  ASSERT_TRUE(e1.from_variable.starts_with("_anon_"));
  ASSERT_TRUE(e1.to_variable.starts_with("_anon_"));
  EXPECT_NE(e1.from_variable, e1.to_variable);
  EXPECT_EQ(e1.edge_variable, std::nullopt);
  LogicalOperator second = plan_of("MATCH () RETURN 1");
  // The later translation gets a larger number, so anonymous numbering continues across translate
  // calls instead of restarting for each query.
  EXPECT_GT(number(second.as<ReturnOp>()->input->as<NodeScanOp>()->variable), number(e1.to_variable));
}

TEST(TranslatorTest, ContainsAggregate) {
  struct Case {
    std::string expr;
    bool result;
  } cases[] = {
      {"count(n)", true},   {"COUNT(n)", true},       {"1 + sum(n.x)", true},
      {"-max(n.x)", true},  {"NOT collect(n)", true}, {"f(count(n))", true},
      {"[count(n)]", true}, {"n.x", false},           {"counts(n)", false},
      {"EXISTS { MATCH (n)-[:R]->(m) WHERE m.x > 1 }", false},
  };
  for (const Case& c : cases) {
    // These expressions are parsed directly, with no translation, and checked as the first RETURN
    // item.
    auto r = gql::Parser("MATCH (n) RETURN " + c.expr).parse();
    ASSERT_TRUE(r.ok()) << c.expr;
    const auto& item = std::get<gql::QueryStatement>(*r).return_clause.items[0];
    EXPECT_EQ(contains_aggregate(item.expression), c.result) << c.expr;
  }
}

TEST(TranslatorTest, SameExpressionComparesStructure) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"n.x + 1", "n.x+1", true},
      {"n.x + 1", "n.x + 2", false},
      {"n.x + 1", "n.y + 1", false},
      {"n.x + 1", "n.x - 1", false},
      {"n.x + 1", "1 + n.x", false},
      {"toString(n.x)", "TOSTRING(n.x)", true},
      {"coalesce(n.x, 1)", "coalesce(n.x)", false},
      {"[1, n.x]", "[1, n.x]", true},
      {"[1, n.x]", "[1, n.x, 2]", false},
      {"1", "1.0", false},
      {"$p", "$p", true},
      {"$p", "$q", false},
      {"NOT n.x = 1", "NOT (n.x = 1)", true},
  };
  for (const Case& c : cases) {
    // Both expressions go in one RETURN under distinct aliases, which avoids the duplicate column
    // name error.
    LogicalOperator plan = plan_of(std::string("MATCH (n) RETURN ") + c.a + " AS a, " + c.b + " AS b");
    const ReturnOp& ret = *plan.as<ReturnOp>();
    // Spacing and the casing of function names do not matter, while operand order, argument count
    // and the int/float kind of a literal all do.
    EXPECT_EQ(same_expression(ret.items[0].expression, ret.items[1].expression), c.same) << c.a << " vs " << c.b;
  }
}

TEST(TranslatorTest, CloningCopiesTheWholeTree) {
  LogicalOperator plan = plan_of("MATCH (a)-[:R]->(b) WHERE a.x = 1 RETURN b");
  std::string before = plan.debug();
  LogicalOperator copy = plan;
  // The path Return, Filter, Expand, NodeScan follows this query's shape; changing the copy's scan
  // variable must leave the original's debug text unchanged.
  copy.as<ReturnOp>()->input->as<FilterOp>()->input->as<ExpandOp>()->input->as<NodeScanOp>()->variable = "z";
  EXPECT_EQ(plan.debug(), before);
  EXPECT_NE(copy.debug(), before);
}

}  // namespace
}  // namespace tessarn
