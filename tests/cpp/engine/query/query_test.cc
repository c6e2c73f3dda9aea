// Queries end to end through the database object: the behaviours the planner adds beyond a
// one-to-one translation of the plan.

#include <gtest/gtest.h>

#include "engine/database.h"

namespace tessarn {
namespace {

class QueryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory database; dereferencing the Result assumes the database was
  // created.
  std::shared_ptr<TessarnDB> db = *TessarnDB::with_config(Config::in_memory());

  // Creates one Person node with a name and an age and returns its id, dereferencing the Result on
  // the assumption that creation succeeded.
  NodeId person(std::string_view name, int64_t age) {
    std::vector<std::string_view> labels{"Person"};
    std::vector<PropertyEntry> props{{"name", Value::string(name)}, {"age", Value::integer(age)}};
    return *db->create_node_with_props(labels, props);
  }

  // A null params runs the plain execute path. On failure the test records a non-fatal failure and
  // gets an empty QueryResult, so later checks fail on content instead of crashing.
  QueryResult run(std::string_view query, const ParamMap* params = nullptr) {
    Result<QueryResult> r = params ? db->execute_with_params(query, *params) : db->execute(query);
    EXPECT_TRUE(r.ok()) << query << ": " << (r.ok() ? "" : r.error().render());
    return r.ok() ? std::move(*r) : QueryResult{};
  }

  // Returns "(ran)" on success so a query that should fail shows up as a string mismatch.
  std::string error_of(std::string_view query) {
    Result<QueryResult> r = db->execute(query);
    return r.ok() ? "(ran)" : r.error().render();
  }

  // Collects column c of every row; row.at throws if a row is shorter than c + 1.
  static std::vector<Value> column(const QueryResult& r, size_t c) {
    std::vector<Value> out;
    for (const auto& row : r.rows) out.push_back(row.at(c));
    return out;
  }
};

Value s(std::string_view text) { return Value::string(text); }
Value i(int64_t v) { return Value::integer(v); }

// Edge columns return edge ids and node columns return node ids, both as int64 values.
TEST_F(QueryTest, EdgeColumnsAreEdges) {
  NodeId a = person("Ann", 30), b = person("Bob", 25);
  EdgeId e = *db->create_edge(a, b, "KNOWS");
  QueryResult r = run("MATCH (x)-[r:KNOWS]->(y) RETURN r, y");
  EXPECT_EQ(r.column_types, (std::vector<LogicalType>{LogicalType::edge(), LogicalType::node()}));
  EXPECT_EQ(r.rows, (std::vector<std::vector<Value>>{{i(static_cast<int64_t>(e.value)), i(static_cast<int64_t>(b.value))}}));
  // Kinds survive sorting, limits, distinct and joins.
  QueryResult sorted = run("MATCH (x)-[r]->(y) RETURN DISTINCT r ORDER BY r LIMIT 1");
  EXPECT_EQ(sorted.column_types, std::vector<LogicalType>{LogicalType::edge()});
  // The second pattern shares y, and r must keep its kind through the join that results.
  QueryResult joined = run("MATCH (x)-[r]->(y), (y) RETURN r");
  EXPECT_EQ(joined.column_types, std::vector<LogicalType>{LogicalType::edge()});
}

TEST_F(QueryTest, OrderByAPropertySortsByItsValue) {
  // Ids ascend with creation; the names and ages do not.
  person("Cid", 20);
  person("Ann", 40);
  person("Bob", 30);
  // Created as Cid(20), Ann(40), Bob(30), so id order would give Cid, Ann, Bob; sorting by name
  // gives Ann, Bob, Cid.
  EXPECT_EQ(column(run("MATCH (n:Person) RETURN n.name ORDER BY n.name"), 0), (std::vector<Value>{s("Ann"), s("Bob"), s("Cid")}));
  // By age descending: Ann 40, Bob 30, Cid 20, which is again the name order but a different path
  // through the data.
  EXPECT_EQ(column(run("MATCH (n:Person) RETURN n.name ORDER BY n.age DESC"), 0), (std::vector<Value>{s("Ann"), s("Bob"), s("Cid")}));
  // By alias descending gives Cid, Bob, Ann; SKIP 1 drops Cid.
  EXPECT_EQ(column(run("MATCH (n:Person) RETURN n.name AS nm ORDER BY nm DESC SKIP 1"), 0), (std::vector<Value>{s("Bob"), s("Ann")}));
  // Sorting aggregated rows by a computed key.
  QueryResult grouped = run("MATCH (n:Person) RETURN n.name AS nm, count(n) AS c ORDER BY nm");
  EXPECT_EQ(column(grouped, 0), (std::vector<Value>{s("Ann"), s("Bob"), s("Cid")}));
}

TEST_F(QueryTest, ComputedItemsWithAliasesAndOrderBy) {
  person("Ann", 30);
  person("Bob", 25);
  person("Cid", 41);
  // Ann sorts below 'B' and is dropped, leaving Bob and Cid.
  QueryResult r = run("MATCH (n) WITH n.name AS x WHERE x >= 'B' RETURN x ORDER BY x");
  EXPECT_EQ(r.columns, std::vector<std::string>{"x"});
  EXPECT_EQ(column(r, 0), (std::vector<Value>{s("Bob"), s("Cid")}));

  // The age filter keeps Ann (30) and Bob (25). Sorting by twice puts Bob (50) before Ann (60);
  // flag is false for Bob because 25 > 26 fails, and false for Ann because her name is Ann; the
  // missing property makes coalesce yield 7.
  QueryResult computed = run(
      "MATCH (n:Person) WHERE n.age < 40 RETURN n.age * 2 AS twice, n.age > 26 AND NOT (n.name = 'Ann') AS flag, "
      "labels(n) AS l, coalesce(n.missing, 7) AS c, tostring(n.age) AS t, [n.age, 1] AS xs ORDER BY twice");
  std::vector<std::vector<Value>> expected{
      {i(50), Value::boolean(false), Value::list({s("Person")}), i(7), s("25"), Value::list({i(25), i(1)})},
      {i(60), Value::boolean(false), Value::list({s("Person")}), i(7), s("30"), Value::list({i(30), i(1)})},
  };
  EXPECT_EQ(computed.rows, expected);

  // A WITH alias used by a later WHERE on a projected variable, and the variable itself.
  QueryResult with = run("MATCH (n:Person) WITH n, n.age + 1 AS next WHERE next > 31 RETURN n.name, next");
  EXPECT_EQ(with.rows, (std::vector<std::vector<Value>>{{s("Cid"), i(42)}}));
  // Once WITH projects only n.age AS a, n is no longer in scope.
  EXPECT_EQ(error_of("MATCH (n:Person) WITH n.age AS a RETURN n"),
            "Query error: semantic error: Undefined variable 'n'");
}

TEST_F(QueryTest, InsertValuesAreComputedOnceOrRefused) {
  ParamMap params{{"tag", s("x")}};
  // 2 + 3 is stored as 5, the list takes the parameter value, and tofloat(2) is stored as 2.0.
  QueryResult r = run("INSERT (a:T {n: 2 + 3, l: [1, $tag], s: 'a', f: tofloat(2)})", &params);
  ASSERT_EQ(r.rows.size(), 1u);
  // The single returned column holds the new node's id as int64.
  NodeId id(static_cast<uint64_t>(r.rows[0][0].as_int64()));
  std::optional<Node> node = db->store()->get_node_at_epoch(id, db->tx_manager()->current_epoch());
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(*node->get_property("n"), i(5));
  EXPECT_EQ(*node->get_property("l"), Value::list({i(1), s("x")}));
  EXPECT_EQ(*node->get_property("f"), Value::floating(2.0));

  // A property of the node being inserted cannot be a value source; this is reported as an
  // Internal error.
  EXPECT_EQ(error_of("INSERT (a:T {n: a.x})"),
            "Internal error: Unsupported expression type for property source: "
            "Property { variable: \"a\", property: \"x\" }");
  EXPECT_EQ(error_of("INSERT (a:T {n: $p})"), "Query error: semantic error: Missing parameter: $p");
  // Only the first INSERT made a node, and an id bound of 1 shows the failed ones allocated no id
  // either.
  EXPECT_EQ(db->node_count(), 1u);  // the failed inserts created nothing
  EXPECT_EQ(db->store()->node_id_bound(), 1u);
}

TEST_F(QueryTest, AFilterSitsWhereItsVariablesAreBound) {
  NodeId a = person("Ann", 30);
  std::vector<std::string_view> labels{"Item"};
  std::vector<PropertyEntry> props{{"price", Value::integer(30)}};
  *db->create_node_with_props(labels, props);
  props[0].value = Value::integer(5);
  *db->create_node_with_props(labels, props);
  // Ann's age 30 matches only the item priced 30; the item priced 5 is filtered out.
  QueryResult r = run("MATCH (p:Person), (x:Item {price: p.age}) RETURN p, x.price");
  EXPECT_EQ(r.rows, (std::vector<std::vector<Value>>{{i(static_cast<int64_t>(a.value)), i(30)}}));
  // Only the price 5 item is below Ann's age 30.
  QueryResult where = run("MATCH (p:Person) MATCH (x:Item) WHERE x.price < p.age RETURN x.price");
  EXPECT_EQ(where.rows, (std::vector<std::vector<Value>>{{i(5)}}));
}

TEST_F(QueryTest, LimitAndSkipParameters) {
  int64_t age = 0;
  // Four people with ages 0 to 3, so LIMIT 2 and SKIP 2 both leave two rows.
  for (std::string_view name : {"P0", "P1", "P2", "P3"}) person(name, age++);
  ParamMap two{{"k", i(2)}};
  EXPECT_EQ(run("MATCH (n:Person) RETURN n LIMIT $k", &two).rows.size(), 2u);
  EXPECT_EQ(run("MATCH (n:Person) RETURN n SKIP $k", &two).rows.size(), 2u);
  // Without a parameter map the same text fails, naming $k.
  EXPECT_EQ(error_of("MATCH (n:Person) RETURN n LIMIT $k"), "Query error: semantic error: Missing parameter: $k");
  ParamMap text{{"k", s("a")}};
  // A string value for a LIMIT parameter is refused, and the message shows the rejected value.
  Result<QueryResult> bad = db->execute_with_params("MATCH (n:Person) RETURN n LIMIT $k", text);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().render(), "Query error: semantic error: LIMIT parameter $k must be a non-negative integer, got String(\"a\")");
}

TEST_F(QueryTest, ParametersReadWhereTheyAreUsed) {
  person("Ann", 30);
  person("Bob", 25);
  ParamMap params{{"x", i(5)}, {"min", i(26)}};
  // A returned parameter is named as written.
  QueryResult r = run("MATCH (n:Person) WHERE n.age > $min RETURN $x, n.name", &params);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"$x", "n.name"}));
  EXPECT_EQ(r.rows, (std::vector<std::vector<Value>>{{i(5), s("Ann")}}));
  // The same text runs again with other values (the checked plan is reused, never changed).
  ParamMap lower{{"x", i(6)}, {"min", i(0)}};
  // With min 0 both people pass.
  EXPECT_EQ(run("MATCH (n:Person) WHERE n.age > $min RETURN $x, n.name", &lower).rows.size(), 2u);
  // $x and $min are supplied, but the missing $y still fails the query.
  Result<QueryResult> missing = db->execute_with_params("MATCH (n:Person) WHERE n.age > $min RETURN $y", params);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().render(), "Query error: semantic error: Missing parameter: $y");
}

TEST_F(QueryTest, PointQueriesAndRepeatedText) {
  NodeId a = person("Ann", 30), b = person("Bob", 25), c = person("Cid", 41);
  // Edges a->b, a->c and b->c give a two outgoing KNOWS edges, b one and c none.
  ASSERT_TRUE(db->create_edge(a, b, "KNOWS").ok());
  ASSERT_TRUE(db->create_edge(a, c, "KNOWS").ok());
  ASSERT_TRUE(db->create_edge(b, c, "KNOWS").ok());
  // The same text with different parameters reuses the checked plan but plans afresh.
  for (auto [start, expected] : {std::pair{a, 2u}, std::pair{b, 1u}, std::pair{c, 0u}}) {
    ParamMap params{{"id", i(static_cast<int64_t>(start.value))}};
    QueryResult r = run("MATCH (x:Person)-[:KNOWS]->(y) WHERE id(x) = $id RETURN y.name", &params);
    EXPECT_EQ(r.rows.size(), expected);
  }
  // A seek on a missing or unlabelled id finds nothing; equal by float works like the filter.
  EXPECT_TRUE(run("MATCH (x:Person) WHERE id(x) = 999 RETURN x").rows.empty());
  // Appending ".0" makes the id a float literal, and it still matches Bob.
  EXPECT_EQ(run("MATCH (x:Person) WHERE id(x) = " + std::to_string(b.value) + ".0 RETURN x.name").rows,
            (std::vector<std::vector<Value>>{{s("Bob")}}));
  // Bob's id matches, but his age of 25 fails the second condition.
  EXPECT_EQ(run("MATCH (x:Person) WHERE id(x) = " + std::to_string(b.value) + " AND x.age > 26 RETURN x").rows.size(), 0u);
}

TEST_F(QueryTest, NoRowsKeepsDeclaredTypesAny) {
  // No Person-like label Nobody exists, so no rows come back and both columns keep the declared
  // type any.
  QueryResult r = run("MATCH (n:Nobody) RETURN n, n.x");
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.column_types, (std::vector<LogicalType>{LogicalType::any(), LogicalType::any()}));
}

}  // namespace
}  // namespace tessarn
