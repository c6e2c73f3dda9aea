#include "algo/mst.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "algo_test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::make_graph;
using testing::TestEdge;

// (source, target, edge id) per accepted edge, ids as numbers.
std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> accepted(const GraphSnapshot& g, const MstResult& r) {
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> out;
  for (const MstEdge& e : r.edges) out.emplace_back(g.id(e.source).value, g.id(e.target).value, e.edge.value);
  return out;
}

using Accepted = std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>;

struct MstCase {
  const char* name;
  size_t nodes;
  std::vector<TestEdge> edges;
  Accepted kruskal_edges;
  double kruskal_total;
  std::optional<uint64_t> prim_start;
  Accepted prim_edges;
  double prim_total;
};

TEST(MstTest, Cases) {
  const MstCase cases[] = {
      {"empty", 0, {}, {}, 0.0, std::nullopt, {}, 0.0},
      {"single node with a self-loop", 1, {{0, 0, 2.0}}, {}, 0.0, std::nullopt, {}, 0.0},
      {"prim from a missing node", 2, {{0, 1}}, {{0, 1, 0}}, 1.0, 5, {}, 0.0},
      {"lightest two of a triangle",
       3,
       {{0, 1, 1.0}, {1, 2, 2.0}, {0, 2, 5.0}},
       {{0, 1, 0}, {1, 2, 1}},
       3.0,
       0,
       {{0, 1, 0}, {1, 2, 1}},
       3.0},
      // Prim from c grows against the edges' direction; records keep the stored direction.
      {"prim against direction", 3, {{0, 1}, {1, 2}}, {{0, 1, 0}, {1, 2, 1}}, 2.0, 2, {{1, 2, 1}, {0, 1, 0}}, 2.0},
      // The lightest of parallel edges wins in both, whichever edge came first.
      {"parallel edges", 2, {{0, 1, 5.0}, {0, 1, 1.0}}, {{0, 1, 1}}, 1.0, 0, {{0, 1, 1}}, 1.0},
      {"opposite edges", 2, {{0, 1, 5.0}, {1, 0, 1.0}}, {{1, 0, 1}}, 1.0, 0, {{1, 0, 1}}, 1.0},
      {"forest of two components",
       5,
       {{0, 1}, {1, 2}, {3, 4}},
       {{0, 1, 0}, {1, 2, 1}, {3, 4, 2}},
       3.0,
       std::nullopt,
       {{0, 1, 0}, {1, 2, 1}},
       2.0},
      // Equal weights: Kruskal keeps collection order (source position, then adjacency order).
      {"kruskal ties in collection order",
       4,
       {{2, 3}, {0, 2}, {0, 1}, {1, 3}},
       {{0, 2, 1}, {0, 1, 2}, {1, 3, 3}},
       3.0,
       std::nullopt,
       {{0, 2, 1}, {0, 1, 2}, {2, 3, 0}},
       3.0},
      // Star with equal weights: the heap's pop moves into the right child on ties, so the third
      // seed comes out second.
      {"prim heap tie order",
       5,
       {{0, 1}, {0, 2}, {0, 3}, {0, 4}},
       {{0, 1, 0}, {0, 2, 1}, {0, 3, 2}, {0, 4, 3}},
       4.0,
       0,
       {{0, 1, 0}, {0, 3, 2}, {0, 2, 1}, {0, 4, 3}},
       4.0},
      // A deleted node reached through a surviving edge joins no tree.
      {"non-enumerated nodes are skipped", 2, {{0, 9}, {9, 1}}, {}, 0.0, 0, {}, 0.0},
      {"non-enumerated nodes do not end prim early", 2, {{0, 9}, {0, 1}}, {{0, 1, 1}}, 1.0, 0, {{0, 1, 1}}, 1.0},
  };
  for (const MstCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = make_graph(c.nodes, c.edges);
    MstResult k = kruskal(g);
    EXPECT_EQ(accepted(g, k), c.kruskal_edges);
    EXPECT_EQ(k.total_weight, c.kruskal_total);
    std::optional<NodeId> start;
    if (c.prim_start) start = NodeId(*c.prim_start);
    MstResult p = prim(g, start);
    EXPECT_EQ(accepted(g, p), c.prim_edges);
    EXPECT_EQ(p.total_weight, c.prim_total);
  }
}

TEST(MstTest, UnweightedSnapshotCountsEdges) {
  GraphSnapshot g = make_graph(3, {{0, 1, 7.0}, {1, 2, 9.0}, {2, 0, 0.5}}, /*weighted=*/false);
  EXPECT_EQ(kruskal(g).total_weight, 2.0);
  EXPECT_EQ(prim(g, NodeId(1)).total_weight, 2.0);
}

// Prim's tree and Kruskal's forest weigh the same on connected graphs with distinct-ish weights.
TEST(MstTest, PrimAndKruskalAgreeOnConnectedGraphs) {
  uint64_t state = 12345;
  auto next = [&state] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int round = 0; round < 20; ++round) {
    size_t n = 2 + next() % 30;
    std::vector<TestEdge> edges;
    for (size_t i = 1; i < n; ++i) edges.push_back({next() % i, i, double(next() % 10)});  // spanning chain
    for (size_t i = 0; i < 2 * n; ++i) edges.push_back({next() % n, next() % n, double(next() % 10)});
    GraphSnapshot g = make_graph(n, edges);
    MstResult k = kruskal(g);
    ASSERT_EQ(k.edges.size(), n - 1);
    for (uint64_t start = 0; start < n; start += 7) {
      MstResult p = prim(g, NodeId(start));
      EXPECT_EQ(p.edges.size(), n - 1);
      EXPECT_DOUBLE_EQ(p.total_weight, k.total_weight);
    }
  }
}

}  // namespace
}  // namespace tessarn::algo
