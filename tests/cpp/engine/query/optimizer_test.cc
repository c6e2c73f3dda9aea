#include "engine/query/optimizer.h"

#include <gtest/gtest.h>

#include "engine/query/translator.h"
#include "plan_shape.h"

namespace tessarn {
namespace {

using namespace logical;
using testing::shape;

LogicalOperator optimized(std::string_view query) {
  auto plan = translate(query);
  EXPECT_TRUE(plan.ok()) << query;
  if (!plan.ok()) return EmptyOp{};
  return Optimizer().push_filters_down(std::move(plan).value());
}

TEST(OptimizerTest, PushDownShapes) {
  struct Case {
    std::string query, shape;
  } cases[] = {
      {"MATCH (a)-[:KNOWS]->(b) WHERE a.age > 30 RETURN b", "Return(Expand(a->b, Filter(Scan(a))))"},
      {"MATCH (a)-[:KNOWS]->(b) WHERE b.age > 30 RETURN b", "Return(Filter(Expand(a->b, Scan(a))))"},
      {"MATCH (a)-[:KNOWS]->(b) WHERE a.age > b.age RETURN b", "Return(Filter(Expand(a->b, Scan(a))))"},
      {"MATCH (a)-[r]->(b) WHERE r.w > 1 RETURN b", "Return(Filter(Expand(a->b, Scan(a))))"},
      {"MATCH (a) MATCH (b) WHERE a.x = 1 RETURN a", "Return(Join[Cross](Filter(Scan(a)), Scan(b)))"},
      {"MATCH (a) MATCH (b) WHERE b.x = 1 RETURN a", "Return(Join[Cross](Scan(a), Filter(Scan(b))))"},
      {"MATCH (a) MATCH (b) WHERE a.x = b.x RETURN a", "Return(Filter(Join[Cross](Scan(a), Scan(b))))"},
      {"MATCH (a) MATCH (b) WHERE 1 = 1 RETURN a", "Return(Filter(Join[Cross](Scan(a), Scan(b))))"},
      {"MATCH (a)-[:R]->(b) WHERE 1 = 1 RETURN a", "Return(Expand(a->b, Filter(Scan(a))))"},
      // Only a filter on an expansion's own start variable passes it.
      // (The filter on top keeps the two edges of the MATCH distinct.)
      {"MATCH (a)-[:R]->(b)-[:S]->(c) WHERE a.x = 1 RETURN c",
       "Return(Filter(Filter(Expand(b->c, Expand(a->b, Scan(a))))))"},
      {"MATCH (a)-[:R]->(b)-[:S]->(c) WHERE b.x = 1 RETURN c",
       "Return(Filter(Expand(b->c, Filter(Expand(a->b, Scan(a))))))"},
      // A shared variable lives on both sides of an inner join: the filter stays above it.
      {"MATCH (a) MATCH (a)-[:R]->(b) WHERE a.x = 1 RETURN b", "Return(Expand(a->b, Filter(Scan(a))))"},
      {"MATCH (n) WITH n, n.age AS age WHERE n.name = 'Ann' RETURN n", "Return(Project(Filter(Scan(n))))"},
      {"MATCH (n) WITH n, n.age AS age WHERE age > 1 RETURN n", "Return(Filter(Project(Scan(n))))"},
      // A WHERE after OPTIONAL MATCH restricts the optional side only.
      {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WHERE a.x = 1 RETURN b",
       "Return(Optional(Scan(a), Filter(Expand(a->b, Empty))))"},
      {"MATCH (a) OPTIONAL MATCH (b)-[r]->(c) WHERE b.x = 1 RETURN b",
       "Return(LeftJoin(Scan(a), Filter(Expand(b->c, Scan(b)))))"},
      {"MATCH (n) WHERE n.x = 1 RETURN n.x, count(n)", "Aggregate(Filter(Scan(n)))"},
      // Pattern restrictions stay right above the operator binding the node.
      {"MATCH (a {x: 1})-[:R]->(b {y: 2}) RETURN b", "Return(Filter(Expand(a->b, Filter(Scan(a)))))"},
      // EXISTS blocks: variables shared with the rows below keep the filter above their binder;
      // names local to the block do not count.
      {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (b)-[:S]->(c) } RETURN a",
       "Return(Filter(Expand(a->b, Scan(a))))"},
      {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (a)-[:S]->(c) } RETURN a",
       "Return(Expand(a->b, Filter(Scan(a))))"},
      {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (x)-[:S]->(y) } RETURN a",
       "Return(Expand(a->b, Filter(Scan(a))))"},
      {"MATCH (a) MATCH (b) WHERE EXISTS { MATCH (b)-[:S]->(c) } RETURN a",
       "Return(Join[Cross](Scan(a), Filter(Scan(b))))"},
      {"MATCH (a) MATCH (b) WHERE a.x = 1 AND EXISTS { MATCH (b)-[:S]->(c) } RETURN a",
       "Return(Filter(Join[Cross](Scan(a), Scan(b))))"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(optimized(c.query)), c.shape) << c.query;
}

TEST(OptimizerTest, PlanWithoutFiltersIsUnchanged) {
  for (const char* q :
       {"MATCH (a)-[r:R]->(b), (c) OPTIONAL MATCH (b)->(d) RETURN DISTINCT a, d ORDER BY a LIMIT 3",
        "MATCH (n) WITH n, n.x AS x RETURN n.y, count(n) AS c", "DELETE a, b", "INSERT (a {x: 1})"}) {
    auto plan = translate(q);
    ASSERT_TRUE(plan.ok()) << q;
    std::string before = plan->debug();
    EXPECT_EQ(Optimizer().push_filters_down(std::move(plan).value()).debug(), before) << q;
  }
}

TEST(OptimizerTest, CollectsVariables) {
  auto plan = translate(
      "MATCH (a)-[r]->(b) WITH a, b.x AS bx RETURN a.y + coalesce(b, [r.w, $p]) - id(z), count(a) AS c, count()");
  ASSERT_TRUE(plan.ok());
  Optimizer::NameSet out;
  Optimizer::collect_output_variables_recursive(*plan, out);
  // Aggregate: the variables of its group expressions, its group names and its aliases; it does not
  // look below.
  EXPECT_EQ(out, (Optimizer::NameSet{"a", "b", "r", "z", "c", "count()", "a.y + coalesce(b, [r.w, $p]) - id(z)"}));
  Optimizer::NameSet below;
  Optimizer::collect_output_variables_recursive(*plan->as<AggregateOp>()->input, below);
  EXPECT_EQ(below, (Optimizer::NameSet{"a", "b", "r", "bx"}));
}

}  // namespace
}  // namespace tessarn
