// The adapters' engine side: the NetworkX-style view of a snapshot (including nodes the snapshot
// only reaches through an edge, which the Python tests cannot make), the import of a described
// graph, and the algorithm choices by name.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adapters/graph_import.h"
#include "adapters/graph_stats.h"
#include "adapters/graph_view.h"
#include "adapters/method_choice.h"
#include "algo/snapshot.h"
#include "engine/database.h"

namespace tessarn::adapters {
namespace {

using algo::GraphSnapshot;
using algo::Pos;

// Nodes 0..2 are enumerated; 7 is reached only through the edge 2 -> 7 and has its own edge 7 -> 0.
// 0 -> 1 twice (parallel), 1 -> 1 (self-loop), 1 -> 2.
GraphSnapshot view_graph() {
  std::vector<algo::SnapshotEdge> edges = {
      {NodeId(0), NodeId(1), EdgeId(0)}, {NodeId(0), NodeId(1), EdgeId(1)}, {NodeId(1), NodeId(1), EdgeId(2)},
      {NodeId(1), NodeId(2), EdgeId(3)}, {NodeId(2), NodeId(7), EdgeId(4)}, {NodeId(7), NodeId(0), EdgeId(5)},
  };
  return GraphSnapshot::from_edges({NodeId(0), NodeId(1), NodeId(2)}, edges, false);
}

std::vector<uint64_t> ids(const GraphSnapshot& g, std::span<const Pos> positions) {
  std::vector<uint64_t> out;
  for (Pos p : positions) out.push_back(g.id(p).value);
  return out;
}

TEST(GraphViewTest, DegreesCountEdgesAndOnlyEnumeratedSources) {
  GraphSnapshot g = view_graph();
  struct Case {
    uint64_t node;
    uint64_t in, out;
  };
  // Node 0's edge from 7 is not counted: 7 is not a node of the graph any more.
  for (Case c : {Case{0, 0, 2}, Case{1, 3, 2}, Case{2, 1, 1}, Case{7, 1, 1}, Case{99, 0, 0}}) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(in_degree(g, NodeId(c.node)), c.in);
    EXPECT_EQ(out_degree(g, NodeId(c.node)), c.out);
    EXPECT_EQ(degree(g, NodeId(c.node)), c.in + c.out);
  }
}

TEST(GraphViewTest, MembershipNeighboursAndEdges) {
  GraphSnapshot g = view_graph();
  EXPECT_TRUE(has_node(g, NodeId(2)));
  EXPECT_FALSE(has_node(g, NodeId(7)));
  EXPECT_EQ(ids(g, out_neighbours(g, NodeId(0))), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(ids(g, out_neighbours(g, NodeId(2))), (std::vector<uint64_t>{7}));
  EXPECT_TRUE(out_neighbours(g, NodeId(99)).empty());
  EXPECT_TRUE(has_edge(g, NodeId(2), NodeId(7)));
  EXPECT_TRUE(has_edge(g, NodeId(1), NodeId(1)));
  EXPECT_FALSE(has_edge(g, NodeId(1), NodeId(0)));
  EXPECT_FALSE(has_edge(g, NodeId(99), NodeId(0)));

  std::vector<std::pair<uint64_t, uint64_t>> listed;
  for (auto [s, t] : edge_list(g)) listed.emplace_back(g.id(s).value, g.id(t).value);
  // 7 -> 0 starts outside the graph's nodes.
  EXPECT_EQ(listed, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {0, 1}, {1, 1}, {1, 2}, {2, 7}}));
}

TEST(GraphStatsTest, DensityIsThatOfADirectedGraph) {
  EXPECT_EQ(directed_density(0, 0), 0.0);
  EXPECT_EQ(directed_density(1, 3), 0.0);
  EXPECT_DOUBLE_EQ(directed_density(3, 2), 2.0 / 6.0);
  EXPECT_DOUBLE_EQ(directed_density(2, 4), 2.0);  // parallel edges may exceed 1
  EXPECT_DOUBLE_EQ(directed_density(uint64_t{1} << 32, 1), 1.0 / (std::pow(2.0, 64) - std::pow(2.0, 32)));
}

TEST(MethodChoiceTest, NamesAreExact) {
  EXPECT_EQ(shortest_path_method("bellman_ford"), ShortestPathMethod::BellmanFord);
  EXPECT_EQ(shortest_path_method("astar"), ShortestPathMethod::AStar);
  EXPECT_FALSE(shortest_path_method("Dijkstra"));
  EXPECT_FALSE(shortest_path_method("dijkstra "));
  EXPECT_EQ(spanning_tree_method("prim"), SpanningTreeMethod::Prim);
  EXPECT_FALSE(spanning_tree_method(""));
}

TEST(MethodChoiceTest, EveryMethodRefusesAReachableNegativeCycle) {
  // 0 -> 1 (2), 1 -> 2 (-1), 2 -> 1 (-1): the cycle 1 <-> 2 weighs -2; 3 -> 0 leads into it.
  std::vector<algo::SnapshotEdge> edges = {{NodeId(0), NodeId(1), EdgeId(0), 2.0},
                                           {NodeId(1), NodeId(2), EdgeId(1), -1.0},
                                           {NodeId(2), NodeId(1), EdgeId(2), -1.0},
                                           {NodeId(3), NodeId(0), EdgeId(3), 1.0}};
  GraphSnapshot g = GraphSnapshot::from_edges({NodeId(0), NodeId(1), NodeId(2), NodeId(3)}, edges, true);
  for (auto method : {ShortestPathMethod::Dijkstra, ShortestPathMethod::BellmanFord, ShortestPathMethod::AStar}) {
    SCOPED_TRACE(static_cast<int>(method));
    Result<algo::PathResult> r = shortest_path(g, NodeId(3), NodeId(0), method, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->negative_cycle);  // the target 0 is not on the cycle
    EXPECT_FALSE(r->found);
  }
}

TEST(GraphImportTest, KeysNameTheLatestNodeAndUnknownKeysSkipTheEdge) {
  auto db = TessarnDB::with_config(Config::in_memory()).value();
  std::vector<NodeToImport> nodes(3);
  nodes[0] = {10, {"A"}, {{"name", Value::string("first")}}};
  nodes[1] = {20, {}, {}};
  nodes[2] = {10, {"A", "B"}, {{"name", Value::string("second")}}};
  std::vector<EdgeToImport> edges = {{10, 20, "R", {{"w", Value::integer(5)}}}, {20, 30, "R", {}}};
  Result<ImportSummary> summary = import_graph(*db, nodes, edges);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->nodes, 3u);
  EXPECT_EQ(summary->edges, 1u);
  EXPECT_EQ(summary->skipped_edges, 1u);
  EXPECT_EQ(db->node_count(), 3u);
  ASSERT_EQ(db->edge_count(), 1u);
  // Nodes get the database's ids in order: the edge's key 10 is the third node.
  std::optional<Edge> edge = db->get_edge(EdgeId(0));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->src, NodeId(2));
  EXPECT_EQ(edge->dst, NodeId(1));
  EXPECT_EQ(*edge->get_property("w"), Value::integer(5));
  std::optional<Node> second = db->get_node(NodeId(2));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->has_label("B"));
  EXPECT_EQ(*second->get_property("name"), Value::string("second"));
  EXPECT_TRUE(db->get_node(NodeId(1))->labels.empty());
}

}  // namespace
}  // namespace tessarn::adapters
