#include "algo/components.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "algo/traversal.h"
#include "test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::graph;
using testing::letters;
using testing::N;

// Components as text: "ab|cd", members sorted, groups ordered by component number.
std::string groups(const GraphSnapshot& g, const std::vector<uint64_t>& component) {
  std::map<uint64_t, std::string> by_number;
  for (Pos p = 0; p < component.size(); ++p) {
    if (component[p] != kNoComponent) by_number[component[p]] += static_cast<char>('a' + g.id(p).value);
  }
  std::string s;
  for (auto& [number, members] : by_number) s += (s.empty() ? "" : "|") + members;
  return s;
}

TEST(ComponentsTest, UnionFindMergesByRank) {
  UnionFind sets(5);
  EXPECT_TRUE(sets.unite(0, 1));
  EXPECT_FALSE(sets.unite(1, 0));
  EXPECT_EQ(sets.find(1), Pos(0));  // equal ranks: b's root goes under a's
  EXPECT_TRUE(sets.unite(2, 0));    // rank 0 under rank 1
  EXPECT_EQ(sets.find(2), Pos(0));
  EXPECT_TRUE(sets.unite(3, 4));
  EXPECT_TRUE(sets.unite(4, 2));
  EXPECT_EQ(sets.find(4), sets.find(1));
}

TEST(ComponentsTest, WeakComponents) {
  struct Case {
    std::string edges, extra, deleted, expected;
    uint64_t count;
  };
  const Case cases[] = {
      {"a>b c>d", "", "", "ab|cd", 2},
      {"a>b c>b", "", "", "abc", 1},       // direction does not matter
      {"a>b", "c", "", "ab|c", 2},         // an isolated node is its own component
      {"", "", "", "", 0},
      {"a>x x>b", "", "x", "a|b", 2},      // a deleted node does not connect
      {"c>a b>b", "", "", "ac|b", 2},      // numbered by first member in id order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    GraphSnapshot g = graph(c.edges, c.extra, c.deleted);
    auto component = connected_components(g);
    EXPECT_EQ(component.size(), g.node_count());
    EXPECT_EQ(groups(g, component), c.expected);
    EXPECT_EQ(connected_component_count(g), c.count);
    if (!component.empty()) {
      EXPECT_EQ(component[0], 0u);
    }
  }
}

TEST(ComponentsTest, StrongComponentsNumberedInCompletionOrder) {
  GraphSnapshot g = graph("a>b b>c c>a c>d");
  auto component = strongly_connected_components(g);
  EXPECT_EQ(groups(g, component), "d|abc");  // d completes first

  // A deleted node reached through an edge is part of the search and gets a component.
  GraphSnapshot h = graph("a>x x>a b>a", "", "x");
  EXPECT_EQ(groups(h, strongly_connected_components(h)), "ax|b");

  EXPECT_TRUE(strongly_connected_components(graph("")).empty());
}

// Two positions share a strong component exactly when each reaches the other, and an edge between
// components leads to the smaller number.
TEST(ComponentsTest, StrongComponentsMatchMutualReachability) {
  for (uint32_t seed = 1; seed <= 15; ++seed) {
    GraphSnapshot g = testing::random_graph(seed, 30, 45, 0.1);
    auto component = strongly_connected_components(g);
    const size_t n = g.position_count();
    std::vector<std::vector<uint8_t>> reach(n, std::vector<uint8_t>(n, 0));
    for (Pos u = 0; u < n; ++u) {
      // bfs() starts only at enumerated nodes; walk from every position here.
      std::vector<Pos> queue{u};
      reach[u][u] = 1;
      for (size_t i = 0; i < queue.size(); ++i) {
        for (Pos v : g.out().neighbours(queue[i])) {
          if (!reach[u][v]) reach[u][v] = 1, queue.push_back(v);
        }
      }
    }
    for (Pos u = 0; u < n; ++u) {
      bool reached_from_enumerated = false;
      for (Pos r = 0; r < g.node_count(); ++r) reached_from_enumerated |= reach[r][u] != 0;
      ASSERT_EQ(component[u] != kNoComponent, reached_from_enumerated);
      if (component[u] == kNoComponent) continue;
      for (Pos v = 0; v < n; ++v) {
        if (component[v] == kNoComponent) continue;
        EXPECT_EQ(component[u] == component[v], reach[u][v] && reach[v][u]);
        if (reach[u][v] && component[u] != component[v]) {
          EXPECT_GT(component[u], component[v]);
        }
      }
    }
  }
}

TEST(ComponentsTest, TopologicalSort) {
  struct Case {
    std::string edges, extra, deleted;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a>b b>c", "", "", "abc"},
      {"a>b b>c c>a", "", "", std::nullopt},
      {"a>a", "", "", std::nullopt},         // a self-loop is a cycle
      {"", "", "", ""},                      // empty order, not "no order"
      {"a>x x>a", "", "x", "a"},             // an edge into a deleted node is no cycle
      {"a>b a>b", "", "", "ab"},             // parallel edges
      {"c>a b>a", "", "", "bca"},            // ready list is last-in first-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    GraphSnapshot g = graph(c.edges, c.extra, c.deleted);
    auto order = topological_sort(g);
    ASSERT_EQ(order.has_value(), c.expected.has_value());
    if (order) {
      EXPECT_EQ(letters(g, *order), *c.expected);
    }
  }
}

TEST(ComponentsTest, TopologicalOrderPutsEverySourceBeforeItsTargets) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    // Edges only from lower to higher ids make a DAG.
    GraphSnapshot r = testing::random_graph(seed, 30, 60, 0.1);
    std::vector<SnapshotEdge> forward;
    for (Pos u = 0; u < r.position_count(); ++u) {
      for (uint64_t s = r.out().begin(u); s < r.out().end(u); ++s) {
        NodeId a = r.id(u), b = r.id(r.out().targets[s]);
        if (a < b) forward.push_back({a, b, r.out().edges[s], 1.0});
      }
    }
    std::vector<NodeId> nodes(r.ids().begin(), r.ids().begin() + static_cast<std::ptrdiff_t>(r.node_count()));
    GraphSnapshot g = GraphSnapshot::from_edges(nodes, forward, false);
    auto order = topological_sort(g);
    ASSERT_TRUE(order.has_value());
    ASSERT_EQ(order->size(), g.node_count());
    std::vector<size_t> rank(g.position_count());
    for (size_t i = 0; i < order->size(); ++i) rank[(*order)[i]] = i;
    for (Pos u = 0; u < g.node_count(); ++u) {
      for (Pos v : g.out().neighbours(u)) {
        if (g.is_enumerated(v)) {
          EXPECT_LT(rank[u], rank[v]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessarn::algo
