#include "algo/centrality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "test_graphs.h"

namespace tessarn::algo {
namespace {

using testing::graph;
using testing::N;

double at(const GraphSnapshot& g, const std::vector<double>& v, char c) { return v[*g.enumerated_position(N(c))]; }

// The centralities that run on worker threads report a failing worker as an error; none is
// expected here.
std::vector<double> ok_or_empty(Result<std::vector<double>> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().render());
  return r.ok() ? std::move(r).value() : std::vector<double>{};
}
std::vector<double> betweenness(const GraphSnapshot& g, bool normalized) {
  return ok_or_empty(betweenness_centrality(g, normalized));
}
std::vector<double> closeness(const GraphSnapshot& g, bool wf_improved) {
  return ok_or_empty(closeness_centrality(g, wf_improved));
}

TEST(CentralityTest, DegreeOnChainAndSpecialEdges) {
  GraphSnapshot g = graph("a>b b>c");
  DegreeCounts d = degree_centrality(g);
  EXPECT_EQ(d.in, (std::vector<uint64_t>{0, 1, 1}));
  EXPECT_EQ(d.out, (std::vector<uint64_t>{1, 1, 0}));
  EXPECT_EQ(degree_centrality_normalized(g), (std::vector<double>{0.5, 1.0, 0.5}));

  // Parallel edges count once each, a self-loop on both sides; an edge into a deleted node counts
  // for its source's out-degree only, one out of a deleted node not at all.
  GraphSnapshot h = graph("a>b a>b c>c a>x x>b", "", "x");
  DegreeCounts e = degree_centrality(h);
  EXPECT_EQ(e.in, (std::vector<uint64_t>{0, 2, 1}));
  EXPECT_EQ(e.out, (std::vector<uint64_t>{3, 0, 1}));
  EXPECT_EQ(degree_centrality_normalized(graph("", "a")), (std::vector<double>{0.0}));
}

TEST(CentralityTest, ClosenessOnChain) {
  GraphSnapshot g = graph("a>b b>c");
  auto plain = closeness(g, false);
  EXPECT_DOUBLE_EQ(at(g, plain, 'a'), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(at(g, plain, 'b'), 1.0);
  EXPECT_DOUBLE_EQ(at(g, plain, 'c'), 0.0);
  auto wf = closeness(g, true);
  EXPECT_DOUBLE_EQ(at(g, wf, 'a'), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(at(g, wf, 'b'), 0.5);
  EXPECT_EQ(closeness(graph("a>a", ""), false), (std::vector<double>{0.0}));
  // A deleted node reached through an edge counts as reached.
  GraphSnapshot h = graph("a>x b>a", "", "x");
  EXPECT_DOUBLE_EQ(at(h, closeness(h, false), 'b'), 2.0 / 3.0);
}

TEST(CentralityTest, Betweenness) {
  GraphSnapshot g = graph("a>b b>c");
  EXPECT_EQ(betweenness(g, false), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(betweenness(g, true), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(betweenness(graph("a>b b>a"), true), (std::vector<double>{0, 0}));
  EXPECT_EQ(betweenness(graph("", "a"), true), (std::vector<double>{0}));

  // Two shortest paths a-b-d and a-c-d split the dependency; a parallel edge a>b doubles b's share.
  GraphSnapshot diamond = graph("a>b a>c b>d c>d");
  EXPECT_EQ(betweenness(diamond, false), (std::vector<double>{0, 0.5, 0.5, 0}));
  GraphSnapshot doubled = graph("a>b a>b a>c b>d c>d");
  auto s = betweenness(doubled, false);
  EXPECT_DOUBLE_EQ(s[1], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(s[2], 1.0 / 3.0);

  // An edge into a deleted node is ignored rather than failing.
  GraphSnapshot del = graph("a>b b>x x>c b>c", "", "x");
  EXPECT_EQ(betweenness(del, false), (std::vector<double>{0, 1, 0}));
}

TEST(CentralityTest, BetweennessIsTheSameOnOneThreadAndMany) {
  // Large enough to be spread over threads; compared with a per-source brute force sum.
  GraphSnapshot g = testing::random_graph(7, 600, 3000, 0.05);
  auto scores = betweenness(g, false);
  double total = std::accumulate(scores.begin(), scores.end(), 0.0);
  // Sum of betweenness = sum over ordered pairs (s, t) of (hop distance - 1) for reachable pairs.
  const size_t n = g.node_count();
  double expected = 0;
  std::vector<int> dist(n);
  for (Pos s = 0; s < n; ++s) {
    std::fill(dist.begin(), dist.end(), -1);
    std::vector<Pos> queue{s};
    dist[s] = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
      for (Pos w : g.out().neighbours(queue[i])) {
        if (w < n && dist[w] < 0) dist[w] = dist[queue[i]] + 1, queue.push_back(w);
      }
    }
    for (Pos t : queue) expected += t == s ? 0 : dist[t] - 1;
  }
  EXPECT_NEAR(total, expected, 1e-6 * expected);
  EXPECT_EQ(betweenness(g, false), scores);  // reproducible run to run
}

TEST(CentralityTest, PageRank) {
  auto single = pagerank(graph("", "a"), 0.85, 100, 1e-6);
  EXPECT_EQ(single, (std::vector<double>{1.0}));

  auto pair = pagerank(graph("a>b"), 0.85, 100, 1e-10);
  EXPECT_NEAR(pair[0], 0.3509, 1e-4);
  EXPECT_NEAR(pair[1], 0.6491, 1e-4);
  EXPECT_NEAR(pair[0] + pair[1], 1.0, 1e-12);

  EXPECT_EQ(pagerank(graph("a>b b>c"), 0.85, 0, 1e-6), (std::vector<double>(3, 1.0 / 3.0)));
  EXPECT_TRUE(pagerank(graph(""), 0.85, 100, 1e-6).empty());

  // One iteration from uniform: b gets (1-d)/n + d*(D/n) + d*rank(a), with a's dangling share.
  auto one = pagerank(graph("a>b"), 0.85, 1, 0.0);
  EXPECT_DOUBLE_EQ(one[1], 0.15 / 2 + 0.85 * 0.5 / 2 + 0.85 * 0.5);

  // An edge into a deleted node is dropped: a is then dangling, as with no edge at all.
  EXPECT_EQ(pagerank(graph("a>x b>a", "", "x"), 0.85, 50, 1e-9), pagerank(graph("b>a"), 0.85, 50, 1e-9));
}

TEST(CentralityTest, PageRankStopsAtTolerance) {
  GraphSnapshot g = testing::random_graph(3, 200, 800);
  auto loose = pagerank(g, 0.85, 1000, 1e-3);
  auto tight = pagerank(g, 0.85, 1000, 1e-12);
  double sum = std::accumulate(tight.begin(), tight.end(), 0.0);
  EXPECT_NEAR(sum, 1.0, 1e-9);
  double max_diff = 0;
  for (size_t i = 0; i < loose.size(); ++i) max_diff = std::max(max_diff, std::fabs(loose[i] - tight[i]));
  EXPECT_GT(max_diff, 0.0);    // the loose run stopped early
  EXPECT_LT(max_diff, 1e-2);
  // Stopping at iteration k is the same as capping at k.
  for (uint64_t k = 1; k < 200; ++k) {
    if (pagerank(g, 0.85, k, 0.0) == loose) return;
  }
  ADD_FAILURE() << "no iteration cap reproduces the tolerance stop";
}

}  // namespace
}  // namespace tessarn::algo
