/*
 * Tests the planner that turns a logical operator tree into a physical plan, checking the plan's
 * root operator name, its output column names and types, and the rendered text of its errors. The
 * fixture's plan helper runs the pipeline in order: translate, bind, push filters down, place
 * filters, then plan at the transaction manager's current epoch. Hand-built logical trees go
 * straight to plan_operator, which reaches planner errors that translated queries never produce. A
 * second group prints the shape of the logical tree after push-down and filter placement, without
 * planning it.
 */
#include "engine/query/planner.h"

#include <gtest/gtest.h>

#include "engine/query/binder.h"
#include "engine/query/filter_placement.h"
#include "engine/query/optimizer.h"
#include "plan_shape.h"
#include "engine/query/translator.h"
#include "engine/transaction_manager.h"

namespace tessarn {
namespace {

namespace lg = logical;

class PlannerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh store and transaction manager; nothing is inserted here, so only plans
  // are checked, never rows.
  std::shared_ptr<LpgStore> store = LpgStore::with_config();
  std::shared_ptr<TransactionManager> tm = TransactionManager::create();

  // A new Planner is built on every call, reading at whichever epoch is current at that moment.
  Planner planner() { return Planner(store, QueryScope{ReadView{tm->current_epoch()}}); }

  // The physical plan of a query as the pipeline builds it (no parameters).
  Result<PhysicalPlan> plan(std::string_view query) {
    // On a translation failure the macro returns early, so plan() also yields parse and
    // translation errors, not only planner ones.
    TESSARN_ASSIGN_OR_RETURN(lg::LogicalOperator logical, translate(query));
    // Binding runs before any rewriting, and its failure is returned the same way.
    TESSARN_TRY(Binder().bind(logical));
    // place_filters works on the output of push_filters_down; the filter placement shapes below
    // depend on this order.
    logical = place_filters(Optimizer().push_filters_down(std::move(logical)));
    return planner().plan_operator(logical);
  }

  // On success this returns "(planned)", so a case that wrongly plans fails as a readable string
  // mismatch rather than by reading the error of an ok result.
  std::string error_of(std::string_view query) {
    Result<PhysicalPlan> p = plan(query);
    return p.ok() ? "(planned)" : p.error().render();
  }
};

// Each case names the expected root operator, the column names and the column types, all taken
// from the finished physical plan.
TEST_F(PlannerTest, ShapesColumnsAndKinds) {
  struct Case {
    const char* query;
    const char* root;
    std::vector<std::string> columns;
    std::vector<LogicalType> types;
  };
  // Node and edge variables keep their kinds, while property values are typed any; counts are
  // int64 and avg is float64.
  const LogicalType node = LogicalType::node(), edge = LogicalType::edge(), any = LogicalType::any();
  Case cases[] = {
      // The identity return is elided: the scan is the root.
      {"MATCH (n:Person) RETURN n", "Scan", {"n"}, {node}},
      {"MATCH (a)-[r:KNOWS]->(b) RETURN b.name", "Project", {"b.name"}, {any}},
      // An edge variable stays an edge column.
      {"MATCH (a)-[r:KNOWS]->(b) RETURN r, b", "Project", {"r", "b"}, {edge, node}},
      {"MATCH (a)-[r]->(b) RETURN a, r, b", "Expand", {"a", "r", "b"}, {node, edge, node}},
      // Columns are named by alias, or by the item as written.
      {"MATCH (n) RETURN n.age AS age, 1", "Project", {"age", "1"}, {any, LogicalType::int64()}},
      {"MATCH (n) RETURN n.city, count(n)", "HashAggregate", {"n.city", "count(n)"}, {any, LogicalType::int64()}},
      {"MATCH (n) RETURN n, avg(n.age)", "HashAggregate", {"n", "avg(n.age)"}, {node, LogicalType::float64()}},
      {"MATCH (n) RETURN count()", "SimpleAggregate", {"count()"}, {LogicalType::int64()}},
      {"DELETE n", "DeleteNode", {"deleted_count"}, {LogicalType::int64()}},
      {"INSERT (a:Person {name: 'Ann'})", "CreateNode", {"a"}, {node}},
      {"MATCH (n) RETURN n.name AS x ORDER BY n.age", "Project", {"x"}, {any}},
      {"MATCH (n) WHERE id(n) = 3 RETURN n", "Filter", {"n"}, {node}},
      {"MATCH (n) RETURN labels(n), id(n) + 1", "Evaluate", {"labels(n)", "id(n) + 1"}, {any, any}},
  };
  // ASSERT_TRUE leaves the whole test at the first case that fails to plan, because the later
  // checks dereference p. For example, "RETURN n, avg(n.age)" groups by n, so HashAggregate is the
  // root, whereas "count()" with no grouping key plans as SimpleAggregate.
  for (const Case& c : cases) {
    Result<PhysicalPlan> p = plan(c.query);
    ASSERT_TRUE(p.ok()) << c.query << ": " << p.error().render();
    EXPECT_STREQ(p->root->name(), c.root) << c.query;
    EXPECT_EQ(p->columns, c.columns) << c.query;
    EXPECT_EQ(p->types, c.types) << c.query;
  }
}

// The query is only translated, not bound or optimized, and the Return's input is planned
// directly, so the columns are those of the expansions.
TEST_F(PlannerTest, AnonymousEdgeColumnsAreNumberedPerPlanner) {
  // Two MATCH clauses: edges of one MATCH with two edges get translator names (kept distinct).
  Result<lg::LogicalOperator> logical = translate("MATCH (a)-[:KNOWS]->(b) MATCH (b)-[:KNOWS]->(c) RETURN a, b, c");
  ASSERT_TRUE(logical.ok());
  // This dereference assumes the translated root is a Return.
  const auto& ret = *logical->as<lg::ReturnOp>();
  Planner p = planner();
  // A single planner p plans both expansions, so the two unnamed edges are numbered 0 and 1 within
  // one plan.
  Result<PhysicalPlan> physical = p.plan_operator(*ret.input);
  ASSERT_TRUE(physical.ok());
  // The edge columns come right after each expansion's source node, at indexes 1 and 3.
  EXPECT_EQ(physical->columns[1], "_anon_edge_0");
  EXPECT_EQ(physical->columns[3], "_anon_edge_1");
}

// plan() supplies no parameter values, so any $ reference fails with the same message naming it:
// in WHERE, LIMIT, SKIP, an INSERT property, or inside an EXISTS block.
TEST_F(PlannerTest, FailureMessages) {
  struct Case {
    const char* query;
    const char* message;
  };
  Case cases[] = {
      {"MATCH (n) WHERE n.x = $p RETURN n", "Query error: semantic error: Missing parameter: $p"},
      {"MATCH (n) RETURN n LIMIT $k", "Query error: semantic error: Missing parameter: $k"},
      {"MATCH (n) RETURN n SKIP $s", "Query error: semantic error: Missing parameter: $s"},
      {"INSERT (a {name: $nm})", "Query error: semantic error: Missing parameter: $nm"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(m) WHERE m.x = $q } RETURN n",
       "Query error: semantic error: Missing parameter: $q"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.query), c.message) << c.query;
}

// These trees skip the translator and binder, which is how the planner's own checks get reached.
TEST_F(PlannerTest, FailureMessagesOfHandBuiltPlans) {
  // A scan with no label and no input; each call builds a new tree.
  auto scan = [](const char* v) { return lg::LogicalOperator(lg::NodeScanOp{v, std::nullopt, std::nullopt}); };
  // Wraps a predicate in a Filter over a scan of n.
  auto filter = [&](lg::LogicalExpression e) { return lg::LogicalOperator(lg::FilterOp{std::move(e), lg::OpBox(scan("n"))}); };
  auto concat = lg::binary(lg::property("n", "a"), lg::BinaryOp::Concat, lg::literal(Value::string("x")));
  auto like = lg::binary(lg::property("n", "a"), lg::BinaryOp::Like, lg::literal(Value::string("x")));
  // The block's leaf is a Distinct over a Scan rather than Empty, so the planner finds no place
  // for the outer row.
  lg::LogicalOperator edge_exists = lg::ExpandOp{"m", "k", std::nullopt, lg::ExpandDirection::Outgoing, std::nullopt,
                                                 1, 1, lg::OpBox(lg::DistinctOp{lg::OpBox(scan("m"))})};
  struct Case {
    lg::LogicalOperator plan;
    const char* message;
  };
  Case cases[] = {
      {lg::EdgeScanOp{"e", std::nullopt, std::nullopt}, "Unsupported operator: Discriminant(1)"},
      {lg::BindOp{lg::literal(Value::integer(1)), "x", lg::OpBox(scan("n"))}, "Unsupported operator: Discriminant(24)"},
      {lg::UnionOp{}, "Union requires at least one input"},
      {filter(concat), "Binary operator Concat not yet supported in filters"},
      {filter(like), "Binary operator Like not yet supported in filters"},
      {filter(lg::expr::CountSubquery{lg::OpBox(scan("m"))}), "COUNT subqueries not yet supported"},
      // A block is planned over the outer row, which only its Empty leaf can stand for.
      {filter(lg::expr::ExistsSubquery{lg::OpBox(edge_exists)}), "EXISTS block without its outer row"},
      {lg::ExpandOp{"x", "y", std::nullopt, lg::ExpandDirection::Outgoing, std::nullopt, 1, 1, lg::OpBox(scan("n"))},
       "Source variable 'x' not found in input columns"},
      {lg::DeleteNodeOp{"x", lg::OpBox(scan("n"))}, "Variable 'x' not found for delete"},
      {lg::SetPropertyOp{"x", {}, false, lg::OpBox(scan("n"))}, "Variable 'x' not found for SET"},
      {lg::AddLabelOp{"x", {"L"}, lg::OpBox(scan("n"))}, "Variable 'x' not found for ADD LABEL"},
      {lg::RemoveLabelOp{"x", {"L"}, lg::OpBox(scan("n"))}, "Variable 'x' not found for REMOVE LABEL"},
      {lg::CreateEdgeOp{std::nullopt, "x", "n", "R", {}, lg::OpBox(scan("n"))}, "Source variable 'x' not found"},
      {lg::CreateEdgeOp{std::nullopt, "n", "y", "R", {}, lg::OpBox(scan("n"))}, "Target variable 'y' not found"},
      {lg::SetPropertyOp{"n", {{"k", lg::property("n", "a")}}, false, lg::OpBox(scan("n"))},
       "Unsupported expression type for property source: Property { variable: \"n\", property: \"a\" }"},
      {lg::SetPropertyOp{"n", {{"k", lg::variable("q")}}, false, lg::OpBox(scan("n"))},
       "Variable 'q' not found for property source"},
      {lg::SortOp{{lg::SortKey{lg::variable("q"), SortOrder::Ascending}}, lg::OpBox(scan("n"))},
       "Variable 'q' not found for ORDER BY"},
      {lg::ReturnOp{{lg::ReturnItem{lg::variable("q"), std::nullopt}}, false, lg::OpBox(scan("n"))},
       "Variable 'q' not found in input"},
      {lg::AggregateOp{{lg::variable("q")}, {}, lg::OpBox(scan("n"))}, "Variable 'q' not found"},
      {lg::AggregateOp{{lg::property("q", "a")}, {}, lg::OpBox(scan("n"))},
       "Variable 'q' not found for property projection"},
  };
  // Each case is planned by a new planner, so no state carries over between cases.
  for (Case& c : cases) {
    Result<PhysicalPlan> p = planner().plan_operator(c.plan);
    ASSERT_FALSE(p.ok()) << c.message;
    // All of these failures are Internal, unlike the semantic errors above, and rendering adds the
    // "Internal error: " prefix.
    EXPECT_EQ(p.error().kind(), Error::Kind::Internal);
    EXPECT_EQ(p.error().render(), std::string("Internal error: ") + c.message);
  }
}

// A condition side that is not a variable is computed into a hidden key column; one naming a
// variable its side lacks is left out.
TEST_F(PlannerTest, JoinConditionSidesAreComputedOrSkipped) {
  // This returns an OpBox so the result can be used directly as a join input.
  auto scan = [](const char* v) { return lg::OpBox(lg::LogicalOperator(lg::NodeScanOp{v, std::nullopt, std::nullopt})); };
  std::vector<lg::JoinCondition> conditions;
  conditions.push_back(lg::JoinCondition{lg::property("a", "x"), lg::variable("b")});  // computed
  conditions.push_back(lg::JoinCondition{lg::variable("zz"), lg::variable("b")});       // not found
  conditions.push_back(lg::JoinCondition{lg::variable("a"), lg::variable("zz")});       // not found
  // Only the first condition has both sides resolvable; the other two each name zz, which neither
  // input binds.
  lg::LogicalOperator join = lg::JoinOp{scan("a"), scan("b"), lg::JoinType::Inner, std::move(conditions)};
  Result<PhysicalPlan> p = planner().plan_operator(join);
  ASSERT_TRUE(p.ok()) << p.error().render();
  // The hidden key column computed from a.x sits after the left input's columns and before the
  // right input's.
  EXPECT_EQ(p->columns, (std::vector<std::string>{"a", "#join key 1", "b"}));
  EXPECT_STREQ(p->root->name(), "HashJoin");
}

}  // namespace
}  // namespace tessarn

namespace tessarn {
namespace {

// The shape of a query's plan after push-down and filter placement.
std::string placed_shape(std::string_view query) {
  // No binder runs here, unlike PlannerTest::plan; on a translation failure the error text comes
  // back, so it is compared like any other shape string.
  Result<logical::LogicalOperator> plan = translate(query);
  if (!plan.ok()) return plan.error().render();
  // The same rewrite order as the planner pipeline, so these shapes are the logical trees the
  // planner receives.
  return testing::shape(place_filters(Optimizer().push_filters_down(std::move(*plan))));
}

TEST(FilterPlacementTest, FiltersMoveToWhereTheirVariablesAreBound) {
  struct Case {
    const char* query;
    const char* shape;
  };
  Case cases[] = {
      // A condition on another pattern's variable goes above the join that binds both; an
      // equality of the two sides also keys the join.
      {"MATCH (a), (b {x: a.y}) RETURN a", "Return(Filter(Join[Inner #joinkey(...)](Scan(a), Scan(b))))"},
      {"MATCH (a), (b) WHERE b.x > a.y RETURN a", "Return(Filter(Join[Cross](Scan(a), Scan(b))))"},
      // A condition on the start of a path goes below every expansion, onto the start's scan.
      // The filter keeping the MATCH's two edges distinct stays above the expansion of the second.
      {"MATCH (a)-[:R]->(b)-[:R]->(c) WHERE id(a) = 3 RETURN c",
       "Return(Filter(Expand(b->c, Expand(a->b, Filter(Scan(a))))))"},
      {"MATCH (a)-[:R]->(b)-[:R]->(c) WHERE b.x = 1 RETURN c",
       "Return(Filter(Expand(b->c, Filter(Expand(a->b, Scan(a))))))"},
      {"MATCH (a)-[:R]->(b)-[:R]->(c) WHERE c.x = a.x RETURN c",
       "Return(Filter(Filter(Expand(b->c, Expand(a->b, Scan(a))))))"},
      // A WITH condition on an alias stays above the projection that makes it.
      {"MATCH (n) WITH n.name AS x WHERE x > 'a' RETURN x", "Return(Filter(Project(Scan(n))))"},
  };
  // Each mismatch reports its query; the loop continues through every case.
  for (const Case& c : cases) EXPECT_EQ(placed_shape(c.query), c.shape) << c.query;
}

}  // namespace
}  // namespace tessarn
