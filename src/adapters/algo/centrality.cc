// Closeness and betweenness run one breadth-first search per source; sources are independent, so
// they are spread over worker threads (parallel.h), each with its own arrays, reset after each
// source only where the search touched them. PageRank pulls over the incoming CSR, so each
// iteration writes every score once and needs no atomic adds.

#include "adapters/algo/centrality.h"

#include <algorithm>
#include <cmath>

#include "adapters/algo/parallel.h"

namespace tessarn::algo {

// Out-degree is the full CSR slot count of u, so it includes edges to non-enumerated positions and
// every parallel edge; in-degree is counted only for enumerated targets (v < n), in one pass over
// the out lists.
DegreeCounts degree_centrality(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  const Csr& out = g.out();
  DegreeCounts d;
  d.in.assign(n, 0);
  d.out.resize(n);
  for (Pos u = 0; u < n; ++u) {
    d.out[u] = out.degree(u);
    for (Pos v : out.neighbours(u)) {
      if (v < n) ++d.in[v];
    }
  }
  return d;
}

std::vector<double> degree_centrality_normalized(const GraphSnapshot& g) {
  const size_t n = g.node_count();
  std::vector<double> score(n, 0.0);
  // With one node or none, n − 1 would be zero, so the scores stay 0.0.
  if (n <= 1) return score;
  DegreeCounts d = degree_centrality(g);
  const double scale = static_cast<double>(n - 1);
  // Example: n = 5 with in 2 and out 1 gives (2 + 1) / 4 = 0.75; both directions count, so a score
  // can exceed 1.0.
  for (size_t u = 0; u < n; ++u) score[u] = static_cast<double>(d.in[u] + d.out[u]) / scale;
  return score;
}

std::vector<double> closeness_centrality(const GraphSnapshot& g, bool wf_improved) {
  const size_t n = g.node_count();
  std::vector<double> score(n, 0.0);
  if (n < 2) return score;
  const size_t positions = g.position_count();
  const Csr& out = g.out();
  // The second argument is the size one search can touch, edges plus positions; each worker gets
  // its own dist and queue below, so searches never share arrays.
  const size_t workers = worker_count(n, g.edge_count() + positions);
  struct Scratch {
    std::vector<int32_t> dist;
    std::vector<Pos> queue;
  };
  std::vector<Scratch> scratch(workers);
  for (Scratch& s : scratch) {
    // dist spans every position, not only enumerated nodes, since the search also walks through
    // non-enumerated positions; -1 marks unvisited.
    s.dist.assign(positions, -1);
    s.queue.reserve(positions);
  }
  parallel_for_strided(n, workers, [&](size_t worker, size_t item) {
    Scratch& s = scratch[worker];
    const Pos source = static_cast<Pos>(item);
    s.queue.clear();
    s.queue.push_back(source);
    s.dist[source] = 0;
    uint64_t total = 0;
    for (size_t head = 0; head < s.queue.size(); ++head) {
      Pos v = s.queue[head];
      int32_t next = s.dist[v] + 1;
      for (Pos w : out.neighbours(v)) {
        // Only the first discovery sets a distance; breadth-first order makes it the shortest.
        if (s.dist[w] >= 0) continue;
        s.dist[w] = next;
        total += static_cast<uint64_t>(next);
        s.queue.push_back(w);
      }
    }
    // The queue holds exactly the positions this search set, source included, so resetting them
    // restores an all -1 dist for the next source without a full fill.
    for (Pos v : s.queue) s.dist[v] = -1;
    // Counts reached positions other than the source, non-enumerated ones included. Example:
    // reaching two nodes at distances 1 and 2 gives others = 2, total = 3, c = 2/3; with
    // wf_improved and n = 5, c = 2/3 · 2/4 = 1/3.
    const double others = static_cast<double>(s.queue.size() - 1);
    // A source that reaches nothing keeps 0.0.
    if (others == 0 || total == 0) return;
    double c = others / static_cast<double>(total);
    if (wf_improved) c *= others / static_cast<double>(n - 1);
    score[source] = c;
  });
  return score;
}

std::vector<double> betweenness_centrality(const GraphSnapshot& g, bool normalized) {
  const size_t n = g.node_count();
  const Csr& out = g.out();
  const size_t workers = worker_count(n, 2 * g.edge_count() + n);
  struct Scratch {
    std::vector<double> sigma;  // shortest-path counts; double, since they outgrow 64 bits
    std::vector<double> delta;
    std::vector<int32_t> dist;
    std::vector<Pos> order;  // BFS order; walked backwards it is Brandes' stack
    std::vector<double> score;
  };
  std::vector<Scratch> scratch(workers);
  for (Scratch& s : scratch) {
    s.sigma.assign(n, 0.0);
    s.delta.assign(n, 0.0);
    s.dist.assign(n, -1);
    s.order.reserve(n);
    s.score.assign(n, 0.0);
  }
  parallel_for_strided(n, workers, [&](size_t worker, size_t item) {
    Scratch& s = scratch[worker];
    const Pos source = static_cast<Pos>(item);
    s.order.clear();
    s.order.push_back(source);
    s.sigma[source] = 1.0;
    s.dist[source] = 0;
    for (size_t head = 0; head < s.order.size(); ++head) {
      Pos v = s.order[head];
      const int32_t next = s.dist[v] + 1;
      const double sigma_v = s.sigma[v];
      for (Pos w : out.neighbours(v)) {
        if (w >= n) continue;  // not an enumerated node: no entry, ignored
        if (s.dist[w] < 0) {
          s.dist[w] = next;
          s.order.push_back(w);
        }
        // Every edge from a node one level closer adds its count, one term per parallel edge: two
        // edges v -> w with sigma[v] = 2 add 4 to sigma[w].
        if (s.dist[w] == next) s.sigma[w] += sigma_v;
      }
    }
    // Dependencies, successors first: delta[v] = sum over shortest-path edges v->w of
    // sigma[v] / sigma[w] * (1 + delta[w]), one term per parallel edge.
    for (size_t i = s.order.size(); i-- > 0;) {
      Pos v = s.order[i];
      const int32_t next = s.dist[v] + 1;
      double sum = 0.0;
      for (Pos w : out.neighbours(v)) {
        if (w < n && s.dist[w] == next) sum += (1.0 + s.delta[w]) / s.sigma[w];
      }
      s.delta[v] = s.sigma[v] * sum;
      // The source's own dependency is left out; each worker sums into its own score array, merged
      // below.
      if (v != source) s.score[v] += s.delta[v];
    }
    for (Pos v : s.order) {
      s.sigma[v] = 0.0;
      s.delta[v] = 0.0;
      s.dist[v] = -1;
    }
  });
  std::vector<double> score = std::move(scratch[0].score);
  for (size_t t = 1; t < workers; ++t) {
    for (size_t v = 0; v < n; ++v) score[v] += scratch[t].score[v];
  }
  if (normalized && n > 2) {
    // Example: n = 4 gives 2 / (3 · 2) = 1/3.
    const double factor = 2.0 / (static_cast<double>(n - 1) * static_cast<double>(n - 2));
    for (double& x : score) x *= factor;
  }
  return score;
}

std::vector<double> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance) {
  const size_t n = g.node_count();
  if (n == 0) return {};
  const Csr& out = g.out();
  const Csr& in = g.in();
  // Out-degree counting only enumerated targets; duplicates from parallel edges stay.
  const bool all_enumerated = g.position_count() == n;
  std::vector<uint32_t> degree(n);
  std::vector<Pos> dangling;
  for (Pos u = 0; u < n; ++u) {
    uint64_t k = out.degree(u);
    if (!all_enumerated) {
      k = 0;
      for (Pos v : out.neighbours(u)) k += v < n;
    }
    degree[u] = static_cast<uint32_t>(k);
    if (k == 0) dangling.push_back(u);
  }
  const double inv_n = 1.0 / static_cast<double>(n);
  std::vector<double> rank(n, inv_n), next(n), share(n);
  for (uint64_t iteration = 0; iteration < max_iterations; ++iteration) {
    double dangling_sum = 0.0;
    for (Pos u : dangling) dangling_sum += rank[u];
    // Dangling nodes' rank is spread evenly over all n nodes. Example: n = 4, damping 0.85 and
    // dangling_sum 0.25 give base = 0.15/4 + 0.85 · 0.25/4 = 0.090625.
    const double base = (1.0 - damping) * inv_n + damping * dangling_sum * inv_n;
    for (size_t u = 0; u < n; ++u) share[u] = degree[u] ? damping * rank[u] / degree[u] : 0.0;
    double change = 0.0;
    for (Pos v = 0; v < n; ++v) {
      double sum = 0.0;
      if (all_enumerated) {
        for (Pos u : in.neighbours(v)) sum += share[u];
      } else {
        for (Pos u : in.neighbours(v)) sum += u < n ? share[u] : 0.0;
      }
      const double value = base + sum;
      change = std::max(change, std::fabs(rank[v] - value));
      next[v] = value;
    }
    rank.swap(next);
    // change is the largest per-node difference; the check follows the swap, so the newest scores
    // are returned, and max_iterations = 0 returns the uniform 1/n.
    if (change < tolerance) break;
  }
  return rank;
}

}  // namespace tessarn::algo
