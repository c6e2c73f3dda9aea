#include "algo/community.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "algo_test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::make_graph;
using testing::TestEdge;

// The node sets of a partition given per position, as sets of node ids.
std::set<std::set<uint64_t>> groups(const GraphSnapshot& g, const std::vector<uint32_t>& communities) {
  std::vector<std::set<uint64_t>> by_number;
  for (Pos p = 0; p < communities.size(); ++p) {
    if (communities[p] >= by_number.size()) by_number.resize(communities[p] + 1);
    by_number[communities[p]].insert(g.id(p).value);
  }
  return {by_number.begin(), by_number.end()};
}

// Relabels the nodes of a graph with `ids`, so tests can vary the enumeration order.
GraphSnapshot relabelled(size_t n, const std::vector<TestEdge>& edges, const std::vector<uint64_t>& ids) {
  std::vector<TestEdge> mapped;
  for (const TestEdge& e : edges) mapped.push_back({ids[e.source], ids[e.target], e.weight});
  std::vector<NodeId> nodes;
  for (size_t i = 0; i < n; ++i) nodes.push_back(NodeId(ids[i]));
  std::vector<SnapshotEdge> list;
  for (size_t i = 0; i < mapped.size(); ++i)
    list.push_back({NodeId(mapped[i].source), NodeId(mapped[i].target), EdgeId(i), 1.0});
  return GraphSnapshot::from_edges(nodes, list, false);
}

// Community numbers 0 .. k-1 in order of first appearance, as the algorithms number them.
void renumber_for_test(std::vector<uint32_t>& labels) {
  std::map<uint32_t, uint32_t> number;
  for (uint32_t& l : labels) l = number.try_emplace(l, uint32_t(number.size())).first->second;
}

const std::vector<TestEdge> kTwoTriangles = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {2, 3}};

TEST(LouvainTest, TwoTrianglesSplitWhateverTheOrder) {
  std::vector<uint64_t> ids = {10, 11, 12, 13, 14, 15};
  do {
    GraphSnapshot g = relabelled(6, kTwoTriangles, ids);
    LouvainResult r = louvain(g, 1.0);
    std::set<std::set<uint64_t>> expected = {{ids[0], ids[1], ids[2]}, {ids[3], ids[4], ids[5]}};
    ASSERT_EQ(groups(g, r.communities), expected);
    EXPECT_EQ(r.num_communities, 2u);
    // Standard modularity: 2 x (3/7 - (7/14)^2).
    EXPECT_NEAR(r.modularity, 5.0 / 14.0, 1e-12);
  } while (std::next_permutation(ids.begin(), ids.end()));
}

TEST(LouvainTest, ModularityFollowsResolution) {
  GraphSnapshot g = make_graph(6, kTwoTriangles, false);
  std::vector<uint32_t> split = {0, 0, 0, 1, 1, 1};
  EXPECT_NEAR(modularity(g, split, 0.5), 6.0 / 7.0 - 0.25, 1e-12);
  // One community: every edge internal, and the whole degree sum.
  EXPECT_NEAR(modularity(g, std::vector<uint32_t>(6, 0), 1.0), 0.0, 1e-12);
  // Singletons: no internal edge, each node's share squared.
  double singletons = 0.0;
  for (double k : {2.0, 2.0, 3.0, 3.0, 2.0, 2.0}) singletons -= (k / 14.0) * (k / 14.0);
  EXPECT_NEAR(modularity(g, {0, 1, 2, 3, 4, 5}, 1.0), singletons, 1e-12);
}

TEST(LouvainTest, EmptyAndEdgeless) {
  LouvainResult empty = louvain(make_graph(0, {}), 1.0);
  EXPECT_TRUE(empty.communities.empty());
  EXPECT_EQ(empty.modularity, 0.0);
  EXPECT_EQ(empty.num_communities, 0u);

  // Edges into non-enumerated nodes do not count.
  LouvainResult edgeless = louvain(make_graph(3, {{0, 7}, {7, 1}}), 1.0);
  EXPECT_EQ(edgeless.communities, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(edgeless.modularity, 0.0);
  EXPECT_EQ(edgeless.num_communities, 3u);
}

TEST(LabelPropagationTest, TriangleAndIsolatedNodeWhateverTheOrder) {
  std::vector<uint64_t> ids = {1, 2, 3, 4};
  do {
    GraphSnapshot g = relabelled(4, {{0, 1}, {1, 2}, {2, 0}}, ids);
    std::set<std::set<uint64_t>> expected = {{ids[0], ids[1], ids[2]}, {ids[3]}};
    EXPECT_EQ(groups(g, label_propagation(g, 0)), expected);
  } while (std::next_permutation(ids.begin(), ids.end()));
}

TEST(LabelPropagationTest, Cases) {
  struct Case {
    const char* name;
    size_t nodes;
    std::vector<TestEdge> edges;
    uint64_t max_iterations;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"empty", 0, {}, 0, {}},
      {"no edges keep their own labels", 3, {}, 0, {0, 1, 2}},
      {"a->b: a takes b's label, b keeps it", 2, {{0, 1}}, 0, {0, 0}},
      // One pass leaves [3, 2, 2, 2]; the second moves node 0 to label 2 as well.
      {"one pass only", 4, {{0, 3}, {1, 2}, {2, 3}}, 1, {0, 1, 1, 1}},
      {"two passes", 4, {{0, 3}, {1, 2}, {2, 3}}, 2, {0, 0, 0, 0}},
      {"until stable", 4, {{0, 3}, {1, 2}, {2, 3}}, 0, {0, 0, 0, 0}},
      // Node 0 hears node 2's label over two parallel edges and node 1's over one, so it joins 2.
      {"parallel edges count each",
       5,
       {{0, 1}, {0, 2}, {0, 2}, {1, 3}, {1, 3}, {1, 3}, {2, 4}, {2, 4}, {2, 4}},
       0,
       {0, 1, 0, 1, 0}},
      {"non-enumerated neighbours ignored", 2, {{0, 9}, {9, 0}}, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(label_propagation(make_graph(c.nodes, c.edges, false), c.max_iterations), c.expected);
  }
}

}  // namespace
}  // namespace tessarn::algo

namespace tessarn::algo {
namespace {

// Whole passes over every node, straight from the method's description: the partition that
// louvain's skipping of unaffected nodes must reproduce exactly.
std::vector<uint32_t> reference_local_moving(const GraphSnapshot& g, double resolution) {
  const size_t n = g.node_count();
  std::vector<std::vector<Pos>> adj(n);
  for (Pos u = 0; u < n; ++u)
    for (Pos v : g.out().neighbours(u))
      if (g.is_enumerated(v)) adj[u].push_back(v), adj[v].push_back(u);
  double two_m = 0;
  std::vector<double> k(n), total(n);
  std::vector<uint32_t> c(n);
  for (Pos u = 0; u < n; ++u) k[u] = total[u] = double(adj[u].size()), two_m += k[u], c[u] = u;
  if (two_m == 0) return c;
  for (bool moved = true; moved;) {
    moved = false;
    for (Pos i = 0; i < n; ++i) {
      std::map<uint32_t, double> to;  // ascending community numbers
      for (Pos j : adj[i]) to[c[j]] += 1.0;
      uint32_t a = c[i], best = a;
      double best_gain = 0.0;
      for (auto [cand, w] : to) {
        if (cand == a) continue;
        double gain = (w - to[a]) - resolution * k[i] * (k[i] + total[cand] - total[a]) / two_m;
        if (gain > best_gain) best = cand, best_gain = gain;
      }
      if (best != a) total[a] -= k[i], total[best] += k[i], c[i] = best, moved = true;
    }
  }
  return c;
}

TEST(LouvainTest, MatchesWholePassesExactly) {
  uint64_t state = 99;
  auto next = [&state] { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (int round = 0; round < 12; ++round) {
    size_t n = 50 + next() % 400;
    size_t m = n * (1 + next() % 6);
    std::vector<TestEdge> edges;
    // Clustered: most edges stay inside blocks of 20, so communities grow and many passes run.
    for (size_t e = 0; e < m; ++e) {
      uint64_t u = next() % n;
      uint64_t v = next() % 5 ? (u / 20) * 20 + next() % 20 : next() % n;
      edges.push_back({u, std::min<uint64_t>(v, n - 1)});
    }
    GraphSnapshot g = make_graph(n, edges, false);
    for (double resolution : {1.0, 0.3, 2.5}) {
      std::vector<uint32_t> expected = reference_local_moving(g, resolution);
      renumber_for_test(expected);
      EXPECT_EQ(louvain(g, resolution).communities, expected) << "round " << round << " resolution " << resolution;
    }
  }
}

}  // namespace
}  // namespace tessarn::algo
