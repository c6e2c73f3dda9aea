/*
 * Tests articulation_points, bridges and kcore_decomposition on hand-worked graphs, and against
 * brute-force checks on random small graphs. It also tests the undirected simple adjacency that
 * the brute force walks. Graphs come from make_graph, given a node count and a directed edge list.
 * Endpoints beyond that count are not enumerated, and the cases expect edges to them to be
 * ignored, opposite and parallel edges to merge, and self-loops to stay.
 */
#include "algo/structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "algo_test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::make_graph;
using testing::TestEdge;
using PairSet = std::set<std::pair<Pos, Pos>>;

TEST(UndirectedSimpleTest, CollapsesDirectionAndParallelEdges) {
  // 0->1 twice, 1->0, self-loop on 2, 2->3, and an edge into non-enumerated node 9.
  GraphSnapshot g = make_graph(4, {{0, 1}, {0, 1}, {1, 0}, {2, 2}, {3, 2}, {2, 9}});
  const Csr& u = g.undirected_simple();
  auto list = [&](Pos p) { return std::vector<Pos>(u.neighbours(p).begin(), u.neighbours(p).end()); };
  EXPECT_EQ(list(0), (std::vector<Pos>{1}));
  EXPECT_EQ(list(1), (std::vector<Pos>{0}));
  // Node 2 keeps its self-loop and gains 3 from the edge 3->2, while 2->9 is dropped.
  EXPECT_EQ(list(2), (std::vector<Pos>{2, 3}));
  EXPECT_EQ(list(3), (std::vector<Pos>{2}));
  EXPECT_EQ(&g.undirected_simple(), &u);  // built once
}

// Expected results are by position: articulation points as an ascending list, and bridges as
// (smaller, larger) pairs, so the star's edge 3->0 is listed as {0, 3}.
struct StructureCase {
  const char* name;
  size_t nodes;
  std::vector<TestEdge> edges;
  std::vector<Pos> articulation_points;
  std::set<std::pair<Pos, Pos>> bridges;
  std::vector<uint64_t> core_numbers;
  uint64_t max_core;
};

TEST(StructureTest, Cases) {
  const StructureCase cases[] = {
      {"empty", 0, {}, {}, {}, {}, 0},
      {"path", 3, {{0, 1}, {1, 2}}, {1}, {{0, 1}, {1, 2}}, {1, 1, 1}, 1},
      {"triangle", 3, {{0, 1}, {1, 2}, {2, 0}}, {}, {}, {2, 2, 2}, 2},
      {"two triangles sharing node 2",
       5,
       {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 2}},
       {2},
       {},
       {2, 2, 2, 2, 2},
       2},
      {"star", 4, {{0, 1}, {0, 2}, {3, 0}}, {0}, {{0, 1}, {0, 2}, {0, 3}}, {1, 1, 1, 1}, 1},
      {"opposite edges form one bridge", 2, {{0, 1}, {1, 0}}, {}, {{0, 1}}, {1, 1}, 1},
      {"parallel edges form one bridge", 2, {{1, 0}, {1, 0}}, {}, {{0, 1}}, {1, 1}, 1},
      {"isolated node", 3, {{0, 1}}, {}, {{0, 1}}, {1, 1, 0}, 1},
      {"self-loop only", 1, {{0, 0}}, {}, {}, {1}, 1},
      {"edge to a deleted node is ignored", 2, {{0, 9}, {9, 1}, {0, 1}}, {}, {{0, 1}}, {1, 1}, 1},
      // K4 minus nothing plus a pendant: core 3 for the clique, 1 for the pendant.
      {"clique with a pendant",
       5,
       {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {3, 4}},
       {3},
       {{3, 4}},
       {3, 3, 3, 3, 1},
       3},
      // A triangle whose node 0 also has a self-loop: degree 3, core 2 like the others.
      {"self-loop in a triangle", 3, {{0, 0}, {0, 1}, {1, 2}, {2, 0}}, {}, {}, {2, 2, 2}, 2},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = make_graph(c.nodes, c.edges);
    EXPECT_EQ(articulation_points(g), c.articulation_points);
    auto found = bridges(g);
    EXPECT_EQ(PairSet(found.begin(), found.end()), c.bridges);
    // The set comparison ignores order, so this size check is what catches a bridge reported
    // twice.
    EXPECT_EQ(found.size(), c.bridges.size());
    KCoreResult cores = kcore_decomposition(g);
    EXPECT_EQ(cores.core_numbers, c.core_numbers);
    EXPECT_EQ(cores.max_core, c.max_core);
  }
}

// Triangle 0-1-2 has core 2 and pendant 3 has core 1, so k_core(2) lists only the triangle and no
// node reaches core 3.
TEST(StructureTest, KCoreMembers) {
  GraphSnapshot g = make_graph(4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}});
  KCoreResult cores = kcore_decomposition(g);
  EXPECT_EQ(cores.k_core(0), (std::vector<Pos>{0, 1, 2, 3}));
  EXPECT_EQ(cores.k_core(2), (std::vector<Pos>{0, 1, 2}));
  EXPECT_TRUE(cores.k_core(3).empty());
}

// Independent checks on random graphs: removing an articulation point (or a bridge) must split a
// component, and no other node (edge) may; each node's core number is the largest k for which it
// lies in a subgraph of minimum degree k.
TEST(StructureTest, AgreesWithBruteForceOnRandomGraphs) {
  uint64_t state = 777;
  // Deterministic pseudo-random step with a fixed seed, so every run sees the same 40 graphs; the
  // shift keeps the high bits.
  auto next = [&state] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int round = 0; round < 40; ++round) {
    size_t n = 1 + next() % 12;
    std::vector<TestEdge> edges;
    size_t m = next() % (2 * n + 1);
    for (size_t i = 0; i < m; ++i) edges.push_back({next() % n, next() % n});
    GraphSnapshot g = make_graph(n, edges);
    const Csr& adj = g.undirected_simple();
    // Components counted without one node and/or one edge.
    auto components = [&](Pos skip_node, std::pair<Pos, Pos> skip_edge) {
      // Iterative DFS over the simple adjacency that treats skip_node as absent and does not cross
      // skip_edge, which must be given as (smaller, larger).
      std::vector<bool> seen(n, false);
      size_t count = 0;
      for (Pos r = 0; r < n; ++r) {
        if (seen[r] || r == skip_node) continue;
        ++count;
        std::vector<Pos> stack = {r};
        seen[r] = true;
        while (!stack.empty()) {
          Pos x = stack.back();
          stack.pop_back();
          for (Pos w : adj.neighbours(x)) {
            if (w == skip_node || seen[w]) continue;
            if (std::make_pair(std::min(x, w), std::max(x, w)) == skip_edge) continue;
            seen[w] = true;
            stack.push_back(w);
          }
        }
      }
      return count;
    };
    // Pos(-1) matches no real position, so passing it skips nothing and base is the plain
    // component count.
    const Pos none = Pos(-1);
    size_t base = components(none, {none, none});
    std::vector<Pos> expected_points;
    for (Pos p = 0; p < n; ++p) {
      bool isolated_or_leaf = adj.degree(p) == 0;
      // A node counts only if removing it raises the count: on the path 0-1-2 base is 1, and
      // removing 1 leaves two components.
      if (!isolated_or_leaf && components(p, {none, none}) > base) expected_points.push_back(p);
    }
    EXPECT_EQ(articulation_points(g), expected_points);
    std::set<std::pair<Pos, Pos>> expected_bridges;
    for (Pos x = 0; x < n; ++x)
      for (Pos w : adj.neighbours(x))
        if (x < w && components(none, {x, w}) > base) expected_bridges.insert({x, w});
    auto found = bridges(g);
    EXPECT_EQ(PairSet(found.begin(), found.end()), expected_bridges);

    // Core numbers by repeated deletion of nodes of degree < k.
    KCoreResult cores = kcore_decomposition(g);
    // With k up to n + 1 the loop reaches a value above any possible core number, where no node
    // survives.
    for (uint64_t k = 0; k <= n + 1; ++k) {
      std::vector<bool> alive(n, true);
      bool changed = true;
      while (changed) {
        changed = false;
        for (Pos x = 0; x < n; ++x) {
          if (!alive[x]) continue;
          uint64_t d = 0;
          for (Pos w : adj.neighbours(x)) d += alive[w];
          // Peel until stable: a node with fewer than k live neighbours, its own self-loop
          // included, cannot be in the k-core.
          if (d < k) alive[x] = false, changed = true;
        }
      }
      // The survivors of the k peeling are exactly the nodes whose core number is at least k.
      for (Pos x = 0; x < n; ++x) EXPECT_EQ(alive[x], cores.core_numbers[x] >= k) << "k=" << k << " x=" << x;
    }
  }
}

}  // namespace
}  // namespace tessarn::algo
