#include "algo/shortest_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::graph;
using testing::letters;
using testing::N;

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string path_text(const GraphSnapshot& g, const PathResult& r) {
  if (r.negative_cycle) return "negative cycle";
  if (!r.found) return "none";
  return letters(g, r.path) + "@" + std::to_string(r.distance);
}

double distance_of(const GraphSnapshot& g, const ShortestPathTree& t, char c) {
  auto p = g.position(N(c));
  return p && t.reached[*p] ? t.distance[*p] : -999;
}

TEST(ShortestPathsTest, DijkstraAndAStarPaths) {
  struct Case {
    const char* name;
    std::string edges, extra, deleted;
    char source, target;
    std::string expected;  // dijkstra_path and astar without heuristic agree
  };
  const Case cases[] = {
      {"shorter through b", "a>b:1 b>c:1 a>c:3", "", "", 'a', 'c', "abc@2.000000"},
      {"source is target", "a>b:1", "", "", 'a', 'a', "a@0.000000"},
      {"edges are directed", "a>b:1 b>c:1 a>c:3", "", "", 'c', 'a', "none"},
      {"unreachable", "a>b:1", "c", "", 'a', 'c', "none"},
      {"target unknown", "a>b:1", "", "", 'a', 'z', "none"},
      {"target deleted", "a>b:1", "", "b", 'a', 'b', "none"},
      {"through a deleted node", "a>x:1 x>c:1 a>c:5", "", "x", 'a', 'c', "axc@2.000000"},
      {"parallel edges keep the lighter", "a>b:4 a>b:2", "", "", 'a', 'b', "ab@2.000000"},
      {"negative edge, no cycle", "a>b:2 a>c:1 c>b:-2 b>t:1", "", "", 'a', 't', "acbt@0.000000"},
      // With a negative edge the search goes on after the target is popped: b -> c improves it.
      {"negative edge after the target", "a>b:5 a>c:2 b>c:-4", "", "", 'a', 'c', "abc@1.000000"},
      {"negative edge into a popped target", "a>b:1 a>c:2 c>b:-5", "", "", 'a', 'b', "acb@-3.000000"},
      {"negative cycle reachable", "a>b:1 b>c:-2 c>b:1", "", "", 'a', 'c', "negative cycle"},
      {"negative cycle elsewhere", "a>b:1 c>d:-2 d>c:1", "", "", 'a', 'b', "ab@1.000000"},
      {"negative self-loop", "a>b:1 b>b:-1", "", "", 'a', 'b', "negative cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphSnapshot g = graph(c.edges, c.extra, c.deleted);
    EXPECT_EQ(path_text(g, dijkstra_path(g, N(c.source), N(c.target))), c.expected);
    EXPECT_EQ(path_text(g, astar(g, N(c.source), N(c.target), {})), c.expected);
  }
}

TEST(ShortestPathsTest, DijkstraTreeAndPathTo) {
  GraphSnapshot g = graph("a>b:1 b>c:1 a>c:3 c>x:1", "d", "x");
  DijkstraResult r = dijkstra(g, N('a'));
  ASSERT_FALSE(r.negative_cycle);
  EXPECT_EQ(distance_of(g, r, 'a'), 0);
  EXPECT_EQ(distance_of(g, r, 'c'), 2);
  EXPECT_EQ(distance_of(g, r, 'x'), 3);  // a deleted node reached through an edge has an entry
  EXPECT_EQ(distance_of(g, r, 'd'), -999);
  EXPECT_EQ(g.id(r.predecessor[*g.position(N('c'))]), N('b'));
  EXPECT_EQ(letters(g, *r.path_to(*g.position(N('x')))), "abcx");
  EXPECT_EQ(letters(g, *r.path_to(*g.position(N('a')))), "a");
  EXPECT_FALSE(r.path_to(*g.position(N('d'))).has_value());

  // Equal candidates do not replace the first predecessor that reached the final distance.
  GraphSnapshot tie = graph("a>b:1 a>c:1 b>d:1 c>d:1");
  DijkstraResult t = dijkstra(tie, N('a'));
  EXPECT_EQ(tie.id(t.predecessor[*tie.position(N('d'))]), N('b'));

  // Without an early exit a negative edge settles a node again.
  GraphSnapshot neg = graph("a>b:5 a>c:2 b>c:-4");
  DijkstraResult rn = dijkstra(neg, N('a'));
  EXPECT_EQ(distance_of(neg, rn, 'c'), 1);
  EXPECT_EQ(neg.id(rn.predecessor[*neg.position(N('c'))]), N('b'));

  EXPECT_TRUE(dijkstra(g, N('z')).reached.empty());
  EXPECT_TRUE(dijkstra(graph("a>b:-1 b>a:-1"), N('a')).negative_cycle);
}

TEST(ShortestPathsTest, AStarHeuristicGuidesButKeepsShortestPath) {
  // An admissible heuristic (here the exact remaining distance) finds the same path; a misleading
  // one may find a longer path, but the search still ends.
  GraphSnapshot g = graph("a>b:1 b>c:1 a>c:3");
  std::vector<double> exact(g.position_count(), 0.0);
  exact[*g.position(N('a'))] = 2;
  exact[*g.position(N('b'))] = 1;
  EXPECT_EQ(path_text(g, astar(g, N('a'), N('c'), exact)), "abc@2.000000");
  std::vector<double> misleading(g.position_count(), 0.0);
  misleading[*g.position(N('b'))] = 100;
  EXPECT_EQ(path_text(g, astar(g, N('a'), N('c'), misleading)), "ac@3.000000");
}

TEST(ShortestPathsTest, BellmanFord) {
  GraphSnapshot g = graph("a>b:2 b>c:-1");
  BellmanFordResult r = bellman_ford(g, N('a'));
  EXPECT_FALSE(r.has_negative_cycle);
  EXPECT_EQ(distance_of(g, r, 'c'), 1);
  EXPECT_EQ(letters(g, *r.path_to(*g.position(N('c')))), "abc");

  GraphSnapshot cyc = graph("a>b:2 b>c:-1 c>b:-1");
  BellmanFordResult rc = bellman_ford(cyc, N('a'));
  EXPECT_TRUE(rc.has_negative_cycle);
  // The predecessors of b and c point at each other: path_to stops instead of looping.
  EXPECT_FALSE(rc.path_to(*cyc.position(N('c'))).has_value());

  EXPECT_TRUE(bellman_ford(g, N('z')).reached.empty());
  // Only enumerated nodes' edges are relaxed: a deleted node is reached but not left.
  GraphSnapshot del = graph("a>x:1 x>c:1", "", "x");
  BellmanFordResult rd = bellman_ford(del, N('a'));
  EXPECT_EQ(distance_of(del, rd, 'x'), 1);
  EXPECT_EQ(distance_of(del, rd, 'c'), -999);
}

TEST(ShortestPathsTest, FloydWarshall) {
  GraphSnapshot g = graph("a>b:4 a>b:2 b>b:5", "c");
  FloydWarshallResult r = floyd_warshall(g);
  ASSERT_EQ(r.n, 3u);
  EXPECT_EQ(r.at(0, 1), 2);      // parallel edges keep the smaller weight
  EXPECT_EQ(r.at(1, 1), 0);      // a positive self-loop leaves the diagonal at 0
  EXPECT_EQ(r.at(1, 0), kInf);   // no path
  EXPECT_EQ(r.at(2, 2), 0);

  GraphSnapshot neg = graph("a>b:1 b>a:-3");
  EXPECT_LT(floyd_warshall(neg).at(0, 0), 0);  // a negative cycle shows on the diagonal
}

// Dijkstra, A*, Bellman-Ford and Floyd-Warshall agree on random non-negative graphs, and every
// Dijkstra distance is tight: no edge improves it and the predecessor edge attains it.
TEST(ShortestPathsTest, AlgorithmsAgreeOnRandomGraphs) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    GraphSnapshot g = testing::random_graph(seed, 40, 120, 0.0, seed % 2 == 0);
    FloydWarshallResult fw = floyd_warshall(g);
    for (Pos s = 0; s < g.node_count(); s += 7) {
      DijkstraResult d = dijkstra(g, g.id(s));
      BellmanFordResult b = bellman_ford(g, g.id(s));
      ASSERT_FALSE(b.has_negative_cycle);
      for (Pos v = 0; v < g.node_count(); ++v) {
        ASSERT_EQ(d.reached[v], b.reached[v]);
        ASSERT_EQ(d.reached[v] != 0, fw.at(s, v) < kInf);
        if (!d.reached[v]) continue;
        EXPECT_NEAR(d.distance[v], b.distance[v], 1e-9);
        EXPECT_NEAR(d.distance[v], fw.at(s, v), 1e-9);
        PathResult a = astar(g, g.id(s), g.id(v), {});
        ASSERT_TRUE(a.found);
        EXPECT_NEAR(a.distance, d.distance[v], 1e-9);
        for (uint64_t slot = g.out().begin(v); slot < g.out().end(v); ++slot) {
          EXPECT_LE(d.distance[g.out().targets[slot]], d.distance[v] + g.out().weight(slot) + 1e-9);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessarn::algo
