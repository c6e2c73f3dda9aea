#include "adapters/algo/community.h"

#include <gtest/gtest.h>

#include <algorithm>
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
