// Closeness and betweenness run one breadth-first search per source; sources are independent, so
// they are spread over worker threads (parallel.h), each with its own arrays, reset after each
// source only where the search touched them. PageRank pulls over the incoming CSR, so each
// iteration writes every score once and needs no atomic adds.
//
// Interrupts are asked about between sources, and inside a search every few thousand nodes, so a
// search over a large graph stops too; an interrupted search leaves its scratch arrays dirty,
// which does not matter since the whole result is dropped.

#include "algo/centrality.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/parallel.h"

namespace tessarn::algo {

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
  if (n <= 1) return score;
  DegreeCounts d = degree_centrality(g);
  const double scale = static_cast<double>(n - 1);
  for (size_t u = 0; u < n; ++u) score[u] = static_cast<double>(d.in[u] + d.out[u]) / scale;
  return score;
}

namespace {

// Searches ask the job whether to stop once per this many dequeued nodes.
constexpr size_t kNodesPerCheck = 4096;

}  // namespace

Result<std::vector<double>> closeness_centrality(const GraphSnapshot& g, bool wf_improved, Interrupt* interrupt) {
  const size_t n = g.node_count();
  std::vector<double> score(n, 0.0);
  if (n < 2) return score;
  const size_t positions = g.position_count();
  const Csr& out = g.out();
  const size_t workers = worker_count(n, g.edge_count() + positions);
  // Level-synchronous search: a byte per node (small enough to stay in cache) instead of a
  // distance; the queue's level boundaries give the distances.
  struct Scratch {
    std::vector<uint8_t> seen;
    std::vector<Pos> queue;
  };
  std::vector<Scratch> scratch(workers);
  for (Scratch& s : scratch) {
    s.seen.assign(positions, 0);
    s.queue.resize(positions);
  }
  ParallelJob job(workers, interrupt);
  TESSARN_TRY(job.run_strided(n, [&](size_t worker, size_t item) {
    Scratch& s = scratch[worker];
    Pos* queue = s.queue.data();
    uint8_t* seen = s.seen.data();
    const Pos source = static_cast<Pos>(item);
    size_t tail = 0;
    queue[tail++] = source;
    seen[source] = 1;
    uint64_t total = 0, level = 0;
    for (size_t head = 0, level_end = 1; head < tail; level_end = tail) {
      ++level;  // the distance of the nodes found from this level
      const size_t before = tail;
      for (; head < level_end; ++head) {
        if (head % kNodesPerCheck == kNodesPerCheck - 1 && job.stopping(worker)) return;
        for (Pos w : out.neighbours(queue[head])) {
          if (seen[w]) continue;
          seen[w] = 1;
          queue[tail++] = w;
        }
      }
      total += level * (tail - before);
    }
    for (size_t i = 0; i < tail; ++i) seen[queue[i]] = 0;
    const double others = static_cast<double>(tail - 1);
    if (others == 0 || total == 0) return;
    double c = others / static_cast<double>(total);
    if (wf_improved) c *= others / static_cast<double>(n - 1);
    score[source] = c;
  }));
  return score;
}

Result<std::vector<double>> betweenness_centrality(const GraphSnapshot& g, bool normalized, Interrupt* interrupt) {
  const size_t n = g.node_count();
  const size_t positions = g.position_count();
  const Csr& out = g.out();
  const size_t workers = worker_count(n, 2 * g.edge_count() + n);
  // Arrays span every position; the ones that are not enumerated nodes get a distance that never
  // matches (kIgnored), so the edge loops need no separate test for them.
  constexpr int32_t kIgnored = std::numeric_limits<int32_t>::max();
  // One record per position, so an edge touches one cache line: dist, sigma (shortest-path
  // count; double, since counts outgrow 64 bits) and ratio = (1 + delta) / sigma once finished.
  struct NodeState {
    int32_t dist;
    double sigma;
    double ratio;
  };
  struct Scratch {
    std::vector<NodeState> state;
    std::vector<Pos> order;  // BFS order; walked backwards it is Brandes' stack
    // The shortest-path edges found by the forward search, grouped by tail in BFS order:
    // order[i]'s successors are successors[successor_start[i], successor_start[i + 1]).
    std::vector<Pos> successors;
    std::vector<uint64_t> successor_start;
    std::vector<double> score;
  };
  std::vector<Scratch> scratch(workers);
  for (Scratch& s : scratch) {
    s.state.assign(positions, NodeState{kIgnored, 0.0, 0.0});
    for (size_t v = 0; v < n; ++v) s.state[v].dist = -1;
    s.order.resize(n);
    s.successors.resize(g.edge_count() + 1);
    s.successor_start.resize(n + 1);
    s.score.assign(n, 0.0);
  }
  ParallelJob job(workers, interrupt);
  TESSARN_TRY(job.run_strided(n, [&](size_t worker, size_t item) {
    Scratch& s = scratch[worker];
    NodeState* state = s.state.data();
    Pos* order = s.order.data();
    Pos* successors = s.successors.data();
    uint64_t* successor_start = s.successor_start.data();
    const Pos source = static_cast<Pos>(item);
    size_t tail = 0;
    uint64_t found = 0;
    order[tail++] = source;
    state[source].sigma = 1.0;
    state[source].dist = 0;
    size_t head = 0;
    for (; head < tail; ++head) {
      if (head % kNodesPerCheck == kNodesPerCheck - 1 && job.stopping(worker)) return;
      const Pos v = order[head];
      const int32_t next = state[v].dist + 1;
      const double sigma_v = state[v].sigma;
      successor_start[head] = found;
      for (Pos w : out.neighbours(v)) {
        NodeState& sw = state[w];
        if (sw.dist < 0) {
          sw.dist = next;
          order[tail++] = w;
        }
        // Branch-free: sigma of a node not yet reached in this search is 0, and the slot written
        // for a non-shortest-path edge is overwritten by the next one.
        const bool shortest = sw.dist == next;
        sw.sigma += shortest ? sigma_v : 0.0;
        successors[found] = w;
        found += shortest;
      }
    }
    successor_start[head] = found;
    // Dependencies, successors first: delta[v] = sum over shortest-path edges v->w of
    // sigma[v] / sigma[w] * (1 + delta[w]), one term per parallel edge.
    for (size_t i = tail; i-- > 0;) {
      const Pos v = order[i];
      double sum = 0.0;
      for (uint64_t k = successor_start[i]; k < successor_start[i + 1]; ++k) sum += state[successors[k]].ratio;
      const double delta = state[v].sigma * sum;
      if (v != source) s.score[v] += delta;
      state[v].ratio = (1.0 + delta) / state[v].sigma;
    }
    for (size_t i = 0; i < tail; ++i) {
      state[order[i]].dist = -1;
      state[order[i]].sigma = 0.0;
    }
  }));
  std::vector<double> score = std::move(scratch[0].score);
  for (size_t t = 1; t < workers; ++t) {
    for (size_t v = 0; v < n; ++v) score[v] += scratch[t].score[v];
  }
  if (normalized && n > 2) {
    const double factor = 2.0 / (static_cast<double>(n - 1) * static_cast<double>(n - 2));
    for (double& x : score) x *= factor;
  }
  return score;
}

std::vector<double> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance) {
  return *pagerank(g, damping, max_iterations, tolerance, nullptr);
}

Result<std::vector<double>> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance,
                                     Interrupt* interrupt) {
  const size_t n = g.node_count();
  if (n == 0) return std::vector<double>{};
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
    const double base = (1.0 - damping) * inv_n + damping * dangling_sum * inv_n;
    for (size_t u = 0; u < n; ++u) share[u] = degree[u] ? damping * rank[u] / degree[u] : 0.0;
    double change = 0.0;
    for (Pos v = 0; v < n; ++v) {
      if (v % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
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
    if (change < tolerance) break;
  }
  return rank;
}

}  // namespace tessarn::algo
