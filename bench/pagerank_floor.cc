// The floor for PageRank: a plain pull-style CSR loop (one multiply-add per edge, no checks) on a
// random graph, next to algo::pagerank on a snapshot of the same graph. Reports nanoseconds per
// edge per iteration for both.
//
//   pagerank_floor [nodes=100000] [edges=1000000] [iterations=20]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algo/centrality.h"
#include "algo/snapshot.h"

using namespace tessarn;
using namespace tessarn::algo;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plain loop: in-CSR, 1/out-degree precomputed, dangling mass spread evenly.
std::vector<double> plain_pagerank(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& sources,
                                   const std::vector<uint32_t>& out_degree, double damping, int iterations) {
  const size_t n = out_degree.size();
  std::vector<double> rank(n, 1.0 / n), next(n), share(n);
  for (int it = 0; it < iterations; ++it) {
    double dangling = 0;
    for (size_t u = 0; u < n; ++u) {
      if (out_degree[u] == 0) dangling += rank[u];
      share[u] = out_degree[u] ? damping * rank[u] / out_degree[u] : 0.0;
    }
    const double base = (1 - damping) / n + damping * dangling / n;
    for (size_t v = 0; v < n; ++v) {
      double sum = 0;
      for (uint64_t s = offsets[v]; s < offsets[v + 1]; ++s) sum += share[sources[s]];
      next[v] = base + sum;
    }
    rank.swap(next);
  }
  return rank;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const size_t m = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  const int iterations = argc > 3 ? std::atoi(argv[3]) : 20;

  std::mt19937_64 rng(42);
  std::uniform_int_distribution<uint64_t> pick(0, n - 1);
  std::vector<SnapshotEdge> edges(m);
  for (size_t e = 0; e < m; ++e) edges[e] = {NodeId(pick(rng)), NodeId(pick(rng)), EdgeId(e), 1.0};
  std::vector<NodeId> nodes(n);
  for (size_t i = 0; i < n; ++i) nodes[i] = NodeId(i);
  GraphSnapshot g = GraphSnapshot::from_edges(nodes, edges, false);

  // The plain loop's arrays, taken from the snapshot's incoming CSR.
  std::vector<uint32_t> out_degree(n);
  for (Pos u = 0; u < n; ++u) out_degree[u] = static_cast<uint32_t>(g.out().degree(u));
  const std::vector<uint64_t>& offsets = g.in().offsets;
  const std::vector<uint32_t>& sources = g.in().targets;

  double best_plain = 1e30, best_ours = 1e30;
  std::vector<double> a, b;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    a = plain_pagerank(offsets, sources, out_degree, 0.85, iterations);
    best_plain = std::min(best_plain, seconds_since(start));
    start = std::chrono::steady_clock::now();
    b = pagerank(g, 0.85, static_cast<uint64_t>(iterations), 0.0);  // tolerance 0: every iteration runs
    best_ours = std::min(best_ours, seconds_since(start));
  }
  double diff = 0;
  for (size_t i = 0; i < n; ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
  const double per = 1e9 / (static_cast<double>(m) * iterations);
  std::printf("nodes %zu edges %zu iterations %d\n", n, m, iterations);
  std::printf("plain CSR loop : %.3f ns/edge/iteration\n", best_plain * per);
  std::printf("algo::pagerank : %.3f ns/edge/iteration (%.2fx the plain loop)\n", best_ours * per,
              best_ours / best_plain);
  std::printf("largest difference between the two: %.3g\n", diff);
  return 0;
}
