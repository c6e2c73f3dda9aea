#include "algo/flow.h"

#include <gtest/gtest.h>

#include <tuple>

#include "algo_test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::make_graph;
using testing::TestEdge;

using FlowTuples = std::vector<std::tuple<uint64_t, uint64_t, double, double>>;

FlowTuples tuples(const GraphSnapshot& g, const FlowResult& r) {
  FlowTuples out;
  for (const FlowEdge& e : r.flow_edges) out.emplace_back(g.id(e.source).value, g.id(e.target).value, e.flow, e.cost);
  return out;
}

// Node names for readability: s = 0, a = 1, b = 2, t = 3.
constexpr uint64_t s = 0, a = 1, b = 2, t = 3;

TEST(MaxFlowTest, Cases) {
  struct Case {
    const char* name;
    std::vector<TestEdge> edges;  // weight = capacity
    bool weighted;
    double flow;
    FlowTuples flow_edges;
  };
  const Case cases[] = {
      {"direct and two-hop", {{s, t, 3}, {s, a, 2}, {a, t, 2}}, true, 5.0, {{s, a, 2, 0}, {s, t, 3, 0}, {a, t, 2, 0}}},
      {"parallel edges form one arc", {{s, t, 2}, {s, t, 3}}, true, 5.0, {{s, t, 5, 0}}},
      {"no path", {{s, a, 1}, {b, t, 1}}, true, 0.0, {}},
      {"edges point one way", {{t, s, 4}}, true, 0.0, {}},
      {"unit capacities count edge-disjoint paths",
       {{s, a, 9}, {s, a, 9}, {a, t, 9}, {a, t, 9}, {s, t, 9}, {s, b, 9}},
       false,
       3.0,
       {{s, a, 2, 0}, {s, t, 1, 0}, {a, t, 2, 0}}},
      {"tiny and negative capacities carry nothing", {{s, t, 1e-9}, {s, a, -2}, {a, t, 5}}, true, 0.0, {}},
      // The second path must cancel flow on a->b: s->a->b->t first, then s->b and a->t rerouted.
      {"augmenting through a reverse arc",
       {{s, a, 1}, {a, b, 1}, {b, t, 1}, {s, b, 1}, {a, t, 1}},
       true,
       2.0,
       {{s, a, 1, 0}, {s, b, 1, 0}, {a, t, 1, 0}, {b, t, 1, 0}}},
      {"opposite edges share their arcs", {{s, a, 2}, {a, s, 1}, {a, t, 5}}, true, 2.0, {{s, a, 2, 0}, {a, t, 2, 0}}},
      {"edges through non-enumerated nodes are ignored", {{s, 9, 1}, {9, t, 1}}, true, 0.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = make_graph(4, c.edges, c.weighted);
    auto r = max_flow(g, NodeId(s), NodeId(t));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->max_flow, c.flow);
    EXPECT_EQ(tuples(g, *r), c.flow_edges);
  }
}

TEST(FlowTest, InvalidAndEqualEndpoints) {
  GraphSnapshot g = make_graph(4, {{s, t, 1}, {s, 9, 1}});
  EXPECT_FALSE(max_flow(g, NodeId(s), NodeId(99)).has_value());
  EXPECT_FALSE(max_flow(g, NodeId(99), NodeId(t)).has_value());
  // Node 9 is only reached through an edge (a deleted node): not usable.
  EXPECT_FALSE(max_flow(g, NodeId(s), NodeId(9)).has_value());
  EXPECT_FALSE(min_cost_max_flow(g, NodeId(s), NodeId(99), {}).has_value());
  for (auto r : {max_flow(g, NodeId(s), NodeId(s)), min_cost_max_flow(g, NodeId(s), NodeId(s), {})}) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->max_flow, 0.0);
    EXPECT_EQ(r->total_cost, 0.0);
    EXPECT_TRUE(r->flow_edges.empty());
  }
}

TEST(MinCostFlowTest, Cases) {
  struct Case {
    const char* name;
    std::vector<TestEdge> edges;  // weight = capacity
    std::vector<double> costs;    // per edge in list order (= out-slot order of these graphs)
    double flow;
    double cost;
    FlowTuples flow_edges;
  };
  const Case cases[] = {
      {"cheap path first, both used",
       {{s, a, 1}, {s, b, 1}, {a, t, 1}, {b, t, 1}},
       {1, 5, 1, 5},
       2.0,
       12.0,
       {{s, a, 1, 1}, {s, b, 1, 5}, {a, t, 1, 1}, {b, t, 1, 5}}},
      {"cheap path only while capacity lasts",
       {{s, a, 3}, {s, b, 3}, {a, t, 1}, {b, t, 3}},
       {1, 2, 1, 2},
       4.0,
       2.0 + 3 * 4.0,
       {{s, a, 1, 1}, {s, b, 3, 2}, {a, t, 1, 1}, {b, t, 3, 2}}},
      {"no costs", {{s, a, 2}, {a, t, 1}}, {}, 1.0, 0.0, {{s, a, 1, 0}, {a, t, 1, 0}}},
      // Parallel edges are separate arcs: each is charged its own cost, the cheaper filled first.
      // The pair is reported once, its cost per unit averaged by flow (18 / 3).
      {"parallel edges each at their own cost", {{s, t, 1}, {s, t, 2}}, {4, 7}, 3.0, 18.0, {{s, t, 3, 6}}},
      {"the cheaper parallel edge first", {{s, t, 1}, {s, t, 1}}, {5, 1}, 2.0, 6.0, {{s, t, 2, 3}}},
      {"only the cheaper parallel edge carries flow",
       {{s, a, 1}, {s, a, 1}, {a, t, 1}},
       {5, 1, 0},
       1.0,
       1.0,
       {{s, a, 1, 1}, {a, t, 1, 0}}},
      // Parallel edges at one cost report that cost exactly, however the flow splits.
      {"parallel edges at one cost", {{s, t, 0.1}, {s, t, 0.2}}, {3, 3}, 0.1 + 0.2, 3 * 0.1 + 3 * 0.2,
       {{s, t, 0.1 + 0.2, 3}}},
      // The second path sends flow back over a->b while b->a also exists: the refund (-1) makes it
      // s->b->a->t at 19 for a total of 22; charging b->a's own cost would give 24.
      {"refund on a pair of opposite edges",
       {{s, a, 1}, {s, b, 1}, {a, b, 1}, {a, t, 1}, {b, a, 1}, {b, t, 1}},
       {1, 10, 1, 10, 1, 1},
       2.0,
       22.0,
       {{s, a, 1, 1}, {s, b, 1, 10}, {a, t, 1, 10}, {b, t, 1, 1}}},
      {"negative costs without a cycle", {{s, a, 1}, {s, t, 1}, {a, t, 1}}, {-3, 0, 1}, 2.0, -2.0,
       {{s, a, 1, -3}, {s, t, 1, 0}, {a, t, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = make_graph(4, c.edges);
    // These edge lists are given grouped by source, so list order is out-slot order.
    auto r = min_cost_max_flow(g, NodeId(s), NodeId(t), c.costs);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->negative_cycle);
    EXPECT_EQ(r->max_flow, c.flow);
    EXPECT_EQ(r->total_cost, c.cost);
    EXPECT_EQ(tuples(g, *r), c.flow_edges);
  }
}

TEST(MinCostFlowTest, ReachableNegativeCycleIsReported) {
  // s -> a -> b -> a with a -> b and b -> a both of cost -1: the walk back from t would never end.
  GraphSnapshot g = make_graph(4, {{s, a, 1}, {a, b, 1}, {a, t, 1}, {b, a, 1}});
  auto r = min_cost_max_flow(g, NodeId(s), NodeId(t), std::vector<double>{0, -1, 0, -1});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->negative_cycle);

  // The same cycle out of the source's reach does not matter.
  GraphSnapshot apart = make_graph(4, {{s, t, 1}, {a, b, 1}, {b, a, 1}});
  auto fine = min_cost_max_flow(apart, NodeId(s), NodeId(t), std::vector<double>{2, -1, -1});
  ASSERT_TRUE(fine.has_value());
  EXPECT_FALSE(fine->negative_cycle);
  EXPECT_EQ(fine->total_cost, 2.0);
}

}  // namespace
}  // namespace tessarn::algo
