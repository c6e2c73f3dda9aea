/*
 * Tests how parameters in a translated logical plan are replaced by literal values, and how
 * explain_query turns query text into plan text. substituted() translates a query, substitutes
 * into its operator tree, and returns either the plan's debug text or the rendered error, so most
 * checks are substring searches on that text. The cases cover every expression slot that can hold
 * a parameter and the order in which a missing name is found. They also cover the checks on SKIP
 * and LIMIT values, plan text with and without a parameter map, and plans at the size cap or with
 * very long condition chains.
 */
#include "engine/query/parameters.h"

#include <gtest/gtest.h>

#include "gql/parser.h"
#include "engine/query/binder.h"
#include "engine/query/explain.h"
#include "engine/query/translator.h"

namespace tessarn {
namespace {

using namespace logical;

// The substituted plan's text, or the rendered error.
std::string substituted(std::string_view query, const ParamMap& params) {
  auto plan = translate(query);
  // A translation error is returned as text too, so only its wording tells it apart from a
  // substitution error.
  if (!plan.ok()) return plan.error().render();
  Status s = substitute_in_operator(*plan, params);
  // Substitution changes *plan in place; on failure only the error text is returned, not the plan.
  return s.ok() ? plan->debug() : s.error().render();
}

TEST(ParametersTest, ReplacesParametersWithValues) {
  // The map may hold names the query never uses, such as unused here, and the check below shows
  // they cause no error.
  std::string text = substituted("MATCH (n:Person) WHERE n.age > $min RETURN n",
                                 {{"min", Value::integer(30)}, {"unused", Value::null()}});
  EXPECT_NE(text.find("op: Gt, right: Literal(Int64(30))"), std::string::npos) << text;
  // An empty map with a parameter in the query yields the missing-parameter error, naming it with
  // its $ sign.
  EXPECT_EQ(substituted("MATCH (n:Person) WHERE n.age > $min RETURN n", {}),
            "Query error: semantic error: Missing parameter: $min");

  // Every place an expression can hold a parameter.
  std::string all =
      substituted("MATCH (n {k: $a}) WITH n, $b AS b WHERE [$c] = f(-$d) RETURN n.x + $e AS x, count($f)",
                  {{"a", Value::integer(1)},
                   {"b", Value::integer(2)},
                   {"c", Value::integer(3)},
                   {"d", Value::integer(4)},
                   {"e", Value::integer(5)},
                   {"f", Value::integer(6)},
                   {"g", Value::integer(7)}});
  // No Parameter node may remain anywhere in the text. That covers the pattern's property map, the
  // WITH item, the list, the negated function argument, the return item and the aggregate
  // argument; g is supplied but unused, which also passes.
  EXPECT_EQ(all.find("Parameter("), std::string::npos) << all;
  // A sort key is one more slot: $g in ORDER BY becomes the literal 7.
  std::string sorted = substituted("MATCH (n) RETURN n ORDER BY $g", {{"g", Value::integer(7)}});
  EXPECT_NE(sorted.find("SortKey { expression: Literal(Int64(7))"), std::string::npos) << sorted;
  auto insert = translate("INSERT (a {name: $name})");
  ASSERT_TRUE(insert.ok());
  // INSERT properties are substituted as well, and the string value keeps its text.
  ASSERT_TRUE(substitute_in_operator(*insert, {{"name", Value::string("Ann")}}).ok());
  EXPECT_NE(insert->debug().find("(\"name\", Literal(String(\"Ann\")))"), std::string::npos);

  // Blocks are not walked: a parameter inside EXISTS stays.
  std::string exists =
      substituted("MATCH (a) WHERE EXISTS { MATCH (a)-[:R]->(b) WHERE b.x = $p } RETURN a", {});
  // substituted() gets an empty map yet succeeds, which shows the EXISTS block is not visited at
  // all.
  EXPECT_NE(exists.find("Parameter(\"p\")"), std::string::npos) << exists;
}

TEST(ParametersTest, ExpressionKindsAndOrder) {
  // Builds a Parameter named by one letter. Each letter a..m is used once, so the missing-name
  // error shows which slot the walk reached first.
  auto p = [](std::string name) { return LogicalExpression(expr::Parameter{std::move(name)}); };
  std::vector<LogicalExpression> args;
  args.push_back(p("a"));
  std::vector<expr::WhenClause> whens;
  whens.push_back(expr::WhenClause{p("c"), p("d")});
  std::vector<expr::MapEntry> entries;
  entries.push_back(expr::MapEntry{"k", p("h")});
  LogicalExpression e = expr::List{};
  auto& list = e.as<expr::List>()->elements;
  list.push_back(expr::FunctionCall{"f", std::move(args)});
  list.push_back(expr::Case{ExprBox(p("b")), std::move(whens), ExprBox(p("e"))});
  list.push_back(expr::IndexAccess{ExprBox(p("f")), ExprBox(p("g"))});
  list.push_back(expr::Map{std::move(entries)});
  // The slice has no upper bound, so only i and j sit in it.
  list.push_back(expr::SliceAccess{ExprBox(p("i")), ExprBox(p("j")), std::nullopt});
  list.push_back(expr::ListComprehension{"x", ExprBox(p("k")), ExprBox(p("l")), ExprBox(p("m"))});
  ParamMap params;
  // Maps a to 0, b to 1, up to m to 12, so every parameter has a value.
  for (char c = 'a'; c <= 'm'; ++c) params[std::string(1, c)] = Value::integer(c - 'a');
  // Substitution works in place, so each run starts from a copy and e keeps its parameters.
  LogicalExpression copy = e;
  ASSERT_TRUE(substitute_in_expression(copy, params).ok());
  EXPECT_EQ(copy.debug().find("Parameter("), std::string::npos) << copy.debug();
  // The walk stops at the first missing name, visiting parts in order.
  params.erase("e");
  params.erase("k");
  LogicalExpression again = e;
  // Both e and k are missing. The error names e because the case expression (b, c, d, e) comes
  // before the comprehension holding k.
  Status s = substitute_in_expression(again, params);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().render(), "Query error: semantic error: Missing parameter: $e");
}

TEST(ParametersTest, SkipAndLimitParameters) {
  struct Case {
    std::string query;
    ParamMap params;
    std::string expect;  // a fragment of the plan text, or the error
  } cases[] = {
      {"MATCH (n) RETURN n LIMIT $k", {{"k", Value::integer(1)}}, "Limit(LimitOp { count: 1, input:"},
      {"MATCH (n) RETURN n SKIP $s LIMIT 4", {{"s", Value::integer(0)}}, "Skip(SkipOp { count: 0, input:"},
      {"MATCH (n) RETURN count(n) LIMIT $k", {{"k", Value::integer(7)}}, "Limit(LimitOp { count: 7, input:"},
      {"MATCH (n) RETURN n LIMIT $k", {}, "Query error: semantic error: Missing parameter: $k"},
      {"MATCH (n) RETURN n LIMIT $k",
       {{"k", Value::integer(-1)}},
       "Query error: semantic error: LIMIT parameter $k must be a non-negative integer, got Int64(-1)"},
      {"MATCH (n) RETURN n SKIP $k",
       {{"k", Value::string("2")}},
       "Query error: semantic error: SKIP parameter $k must be a non-negative integer, got String(\"2\")"},
      {"MATCH (n) RETURN n LIMIT $k",
       {{"k", Value::floating(1.0)}},
       "Query error: semantic error: LIMIT parameter $k must be a non-negative integer, got Float64(1)"},
  };
  // A case passes when its fragment appears in the text, plan or error. The LIMIT and SKIP cases
  // show a substituted value landing in the op's count field. They also show negative, string and
  // float values being rejected, even a float with a whole value such as 1.0.
  for (const Case& c : cases) {
    std::string text = substituted(c.query, c.params);
    EXPECT_NE(text.find(c.expect), std::string::npos) << c.query << "\n" << text;
  }
}

TEST(ExplainTest, RunsTheWholeFrontPipeline) {
  ParamMap params{{"min", Value::integer(30)}};
  // The map is passed by pointer. min becomes Int64(30), and the filter on a ends up below the
  // expansion, where push-down puts it.
  auto text = explain_query("MATCH (a)-[:KNOWS]->(b) WHERE a.age > $min RETURN b.name", &params);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      "Return(ReturnOp { items: [ReturnItem { expression: Property { variable: \"b\", property: \"name\" }, "
      "alias: None }], distinct: false, input: Expand(ExpandOp { from_variable: \"a\", to_variable: \"b\", "
      "edge_variable: None, direction: Outgoing, edge_type: Some(\"KNOWS\"), min_hops: 1, max_hops: Some(1), "
      "input: Filter(FilterOp { predicate: Binary { left: Property { variable: \"a\", property: \"age\" }, "
      "op: "
      "Gt, right: Literal(Int64(30)) }, input: NodeScan(NodeScanOp { variable: \"a\", label: None, input: "
      "None "
      "}) }) }) })");
  // Without parameters they stay in the plan (as for a query run without a parameter map).
  auto kept = explain_query("MATCH (n) WHERE n.x = $p RETURN n LIMIT $k", nullptr);
  ASSERT_TRUE(kept.ok());
  EXPECT_NE(kept->find("right: Parameter(\"p\")"), std::string::npos);
  // Without a map, LIMIT $k keeps count 0 and records the parameter name beside it.
  EXPECT_NE(kept->find("LimitOp { count: 0, parameter: Some(\"k\"), input:"), std::string::npos);

  ParamMap none;
  struct Case {
    std::string query;
    std::string text;
  } errors[] = {
      {"MATCH (n RETURN n", "Query error: syntax error: Expected RParen"},
      {"MATCH (n) RETURN m", "Query error: semantic error: Undefined variable 'm'"},
      {"MATCH (n) WHERE n.x = $p RETURN n", "Query error: semantic error: Missing parameter: $p"},
      {"INSERT (a)-[:R]-(b)", "Query error: semantic error: INSERT needs a direction for each edge: -> or <-"},
  };
  for (const Case& c : errors) {
    // An empty map, unlike nullptr, makes a leftover parameter an error.
    auto r = explain_query(c.query, &none);
    ASSERT_FALSE(r.ok()) << c.query;
    // Only a prefix is compared, so any text after the message is not checked.
    EXPECT_TRUE(r.error().render().starts_with(c.text)) << r.error().render();
  }
}

TEST(ExplainTest, LargestAllowedPlans) {
  // Plans as deep as the parser's size cap allows go through every stage.
  auto repeated = [](std::string head, const std::string& part, int n, std::string tail) {
    // Appends part n times between head and tail.
    for (int i = 0; i < n; ++i) head += part;
    return head + tail;
  };
  // Each repeat count is derived from gql::kMaxQueryParts, so every query stays within the
  // parser's cap while its plan grows about as large as that cap allows.
  const std::string queries[] = {
      repeated("MATCH (a)", "->()", gql::kMaxQueryParts / 2 - 2, " RETURN a"),
      repeated("MATCH (a)", ", (b)", gql::kMaxQueryParts / 2 - 2, " RETURN a"),
      repeated("MATCH (a)", " WITH DISTINCT a WHERE a.x = 1", gql::kMaxQueryParts / 3 - 2, " RETURN a"),
      repeated("INSERT (a)", ", ()", gql::kMaxQueryParts / 2 - 1, ""),
  };
  for (const std::string& q : queries) {
    auto r = explain_query(q, nullptr);
    // Only the first 40 characters of a failing query are printed, since the queries are long.
    EXPECT_TRUE(r.ok()) << q.substr(0, 40) << (r.ok() ? "" : r.error().render());
  }
}

TEST(ExplainTest, LongConditionChains) {
  // A flat chain of many OR-ed conditions goes through every stage and is freed without deep
  // recursion in the destructors.
  std::string query = "MATCH (n) WHERE n.x = 0";
  // AND binds tighter than OR, so this builds one flat OR chain of 100000 terms, each an equality
  // ANDed with $p.
  for (int i = 1; i < 100000; ++i) query += " OR n.x = " + std::to_string(i) + " AND $p";
  ParamMap params{{"p", Value::boolean(true)}};
  auto r = explain_query(query + " RETURN n", &params);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("Literal(Int64(99999))"), std::string::npos);
  // Every $p was replaced with true, so no Parameter remains in the text.
  EXPECT_EQ(r->find("Parameter"), std::string::npos);
  // Copying and printing such a plan works too.
  auto plan = translate(query + " RETURN m");
  ASSERT_TRUE(plan.ok());
  // The copy constructor must handle the long chain, and the copy must print the same text as its
  // source.
  LogicalOperator copy = *plan;
  EXPECT_EQ(copy.debug(), plan->debug());
  auto bound = Binder().bind(copy);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().render(), "Query error: semantic error: Undefined variable 'm'");
}

}  // namespace
}  // namespace tessarn
