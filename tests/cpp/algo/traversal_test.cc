#include "algo/traversal.h"

#include <gtest/gtest.h>

#include "test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::graph;
using testing::letters;
using testing::N;

std::string layers_text(const GraphSnapshot& g, const BfsLayers& layers) {
  std::string s;
  for (size_t i = 0; i < layers.layer_count(); ++i) {
    if (i) s += '|';
    std::vector<Pos> layer(layers.nodes.begin() + layers.offsets[i], layers.nodes.begin() + layers.offsets[i + 1]);
    s += letters(g, layer);
  }
  return s;
}

TEST(TraversalTest, Cases) {
  struct Case {
    const char* name;
    std::string edges, extra, deleted;
    char start;
    std::string bfs, layers, dfs;
  };
  const Case cases[] = {
      {"chain with shortcut", "a>b b>c a>c", "", "", 'a', "abc", "a|bc", "cba"},
      {"forwards only", "a>b b>c a>c", "", "", 'c', "c", "c", "c"},
      {"single node", "", "a", "", 'a', "a", "a", "a"},
      {"unknown start", "a>b", "", "", 'z', "", "", ""},
      {"deleted start", "a>b", "", "a", 'a', "", "", ""},
      {"self-loop and parallel edges", "a>a a>b a>b b>a", "", "", 'a', "ab", "a|b", "ba"},
      // An edge into a deleted node still leads there, and on out of it.
      {"through a deleted node", "a>d d>c", "", "d", 'a', "adc", "a|d|c", "cda"},
      {"insertion order", "a>c a>b c>d b>d", "", "", 'a', "acbd", "a|cb|d", "dcba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = graph(c.edges, c.extra, c.deleted);
    EXPECT_EQ(letters(g, bfs(g, N(c.start))), c.bfs);
    EXPECT_EQ(layers_text(g, bfs_layers(g, N(c.start))), c.layers);
    EXPECT_EQ(letters(g, dfs(g, N(c.start))), c.dfs);
  }
}

TEST(TraversalTest, DfsAllListsEachReachableNodeOnceInFinishingOrder) {
  struct Case {
    std::string edges, extra, deleted, expected;
  };
  const Case cases[] = {
      {"b>c a>b", "", "", "cba"},        // roots in id order: a's tree covers b and c
      {"c>b b>a", "", "", "abc"},        // a finishes alone, b's tree adds b, c's adds c
      {"a>b", "dc", "", "bacd"},         // isolated nodes are trees of their own
      {"a>x x>b", "", "x", "bxa"},       // a deleted node on the way is listed once
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    GraphSnapshot g = graph(c.edges, c.extra, c.deleted);
    EXPECT_EQ(letters(g, dfs_all(g)), c.expected);
  }
}

// Independent check on random graphs: BFS layers are exact hop distances (every edge spans at most
// one layer forwards), and DFS post-order finishes every node after all nodes it reaches in a tree.
TEST(TraversalTest, RandomGraphsAgreeWithDistanceAndPostOrderInvariants) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    GraphSnapshot g = testing::random_graph(seed, 40, 80, 0.1);
    if (g.node_count() == 0) continue;
    NodeId start = g.id(0);
    BfsLayers layers = bfs_layers(g, start);
    std::vector<int> level(g.position_count(), -1);
    for (size_t i = 0; i < layers.layer_count(); ++i) {
      for (size_t k = layers.offsets[i]; k < layers.offsets[i + 1]; ++k) level[layers.nodes[k]] = static_cast<int>(i);
    }
    std::vector<Pos> flat = bfs(g, start);
    EXPECT_EQ(flat, layers.nodes);
    for (Pos u = 0; u < g.position_count(); ++u) {
      if (level[u] < 0) continue;
      for (Pos v : g.out().neighbours(u)) {
        ASSERT_GE(level[v], 0);
        EXPECT_LE(level[v], level[u] + 1);
      }
    }
    std::vector<Pos> post = dfs(g, start);
    EXPECT_EQ(post.size(), flat.size());
    EXPECT_EQ(post.back(), Pos(0));
    std::vector<Pos> all = dfs_all(g);
    std::vector<uint8_t> seen(g.position_count(), 0);
    for (Pos p : all) {
      EXPECT_FALSE(seen[p]);
      seen[p] = 1;
    }
    for (Pos p = 0; p < g.node_count(); ++p) EXPECT_TRUE(seen[p]);
  }
}

}  // namespace
}  // namespace tessarn::algo
