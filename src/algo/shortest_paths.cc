#include "algo/shortest_paths.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>

namespace tessarn::algo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Heap entries order by key; a NaN distance (from a NaN weight) is keyed +inf so the heap keeps a
// strict weak order. After popping, the node's stored distance is used, not the key.
struct Entry {
  double key;
  Pos node;
  bool operator>(const Entry& o) const { return key > o.key; }
};
using MinHeap = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

double heap_key(double d) { return std::isnan(d) ? kInf : d; }

// Searches ask the interrupt whether to stop once per this many steps (a popped node or a node's
// relaxation).
constexpr size_t kStepsPerCheck = 4096;

void init_tree(ShortestPathTree& t, const GraphSnapshot& g, Pos source) {
  t.source = source;
  t.distance.assign(g.position_count(), 0.0);
  t.predecessor.assign(g.position_count(), kNoPos);
  t.reached.assign(g.position_count(), 0);
  t.distance[source] = 0.0;
  t.reached[source] = 1;
}

// Dijkstra from t.source; returns whether `target` was reached, stopping when it is popped unless
// some edge weighs less than 0.
Result<bool> run_dijkstra(const GraphSnapshot& g, ShortestPathTree& t, Pos target, Interrupt* interrupt) {
  const Csr& out = g.out();
  // A negative edge popped later can still shorten the way to an already popped target, so with
  // one present the search runs to the end: the target form then agrees with the all-targets form.
  const bool early_exit = !g.has_negative_weight();
  MinHeap heap;
  heap.push({0.0, t.source});
  uint64_t steps = 0;
  while (!heap.empty()) {
    if (++steps % kStepsPerCheck == 0 && poll(interrupt)) return interrupted();
    Entry top = heap.top();
    heap.pop();
    Pos u = top.node;
    if (u == target && early_exit) return true;
    double d = t.distance[u];
    if (top.key > heap_key(d)) continue;  // stale
    for (uint64_t s = out.begin(u), e = out.end(u); s < e; ++s) {
      Pos v = out.targets[s];
      double candidate = d + out.weight(s);
      if (!t.reached[v] || candidate < t.distance[v]) {
        t.reached[v] = 1;
        t.distance[v] = candidate;
        t.predecessor[v] = u;
        heap.push({heap_key(candidate), v});
      }
    }
  }
  return target != kNoPos && t.reached[target];
}

}  // namespace

std::optional<std::vector<Pos>> ShortestPathTree::path_to(Pos target) const {
  if (target >= reached.size() || !reached[target]) return std::nullopt;
  std::vector<Pos> path{target};
  // A simple path visits each position at most once; a longer walk means a predecessor cycle.
  while (path.back() != source) {
    Pos p = predecessor[path.back()];
    if (p == kNoPos || path.size() > reached.size()) return std::nullopt;
    path.push_back(p);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

bool negative_cycle_reachable(const GraphSnapshot& g, Pos source) { return *negative_cycle_reachable(g, source, nullptr); }

Result<bool> negative_cycle_reachable(const GraphSnapshot& g, Pos source, Interrupt* interrupt) {
  if (!g.has_negative_weight()) return false;
  // Queue-based Bellman-Ford: without a negative cycle the queue runs in fewer than
  // position_count() rounds and a node enters it at most once per round.
  const Csr& out = g.out();
  const size_t positions = g.position_count();
  std::vector<double> dist(positions, kInf);
  std::vector<uint32_t> enqueued(positions, 0);
  std::vector<uint8_t> queued(positions, 0);
  std::vector<Pos> queue{source};
  dist[source] = 0;
  queued[source] = 1;
  uint64_t steps = 0;
  for (size_t head = 0; head < queue.size(); ++head) {
    if (++steps % kStepsPerCheck == 0 && poll(interrupt)) return interrupted();
    Pos u = queue[head];
    queued[u] = 0;
    for (uint64_t s = out.begin(u), e = out.end(u); s < e; ++s) {
      Pos v = out.targets[s];
      double candidate = dist[u] + out.weight(s);
      if (!(candidate < dist[v])) continue;
      dist[v] = candidate;
      if (queued[v]) continue;
      if (++enqueued[v] > positions) return true;
      queued[v] = 1;
      queue.push_back(v);
    }
    // Keep the queue's memory bounded on long runs.
    if (head > positions && head * 2 > queue.size()) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head) + 1);
      head = static_cast<size_t>(-1);
    }
  }
  return false;
}

// The positions of a path query's endpoints, or nothing when the answer is already known: an
// endpoint that is not enumerated (empty result) or a reachable negative cycle (marked on `r`).
using Endpoints = std::optional<std::pair<Pos, Pos>>;

Result<Endpoints> path_endpoints(const GraphSnapshot& g, NodeId source, NodeId target, PathResult& r,
                                 Interrupt* interrupt) {
  auto s = g.enumerated_position(source);
  auto t = g.enumerated_position(target);
  if (!s || !t) return Endpoints();
  TESSARN_ASSIGN_OR_RETURN(bool negative_cycle, negative_cycle_reachable(g, *s, interrupt));
  if (negative_cycle) {
    r.negative_cycle = true;
    return Endpoints();
  }
  return Endpoints(std::pair(*s, *t));
}

DijkstraResult dijkstra(const GraphSnapshot& g, NodeId source) { return *dijkstra(g, source, nullptr); }

Result<DijkstraResult> dijkstra(const GraphSnapshot& g, NodeId source, Interrupt* interrupt) {
  DijkstraResult r;
  auto s = g.enumerated_position(source);
  if (!s) return r;
  TESSARN_ASSIGN_OR_RETURN(bool negative_cycle, negative_cycle_reachable(g, *s, interrupt));
  if (negative_cycle) {
    r.negative_cycle = true;
    return r;
  }
  init_tree(r, g, *s);
  TESSARN_TRY(run_dijkstra(g, r, kNoPos, interrupt));
  return r;
}

PathResult dijkstra_path(const GraphSnapshot& g, NodeId source, NodeId target) {
  return *dijkstra_path(g, source, target, nullptr);
}

Result<PathResult> dijkstra_path(const GraphSnapshot& g, NodeId source, NodeId target, Interrupt* interrupt) {
  PathResult r;
  TESSARN_ASSIGN_OR_RETURN(Endpoints ends, path_endpoints(g, source, target, r, interrupt));
  if (!ends) return r;
  auto [s, t] = *ends;
  ShortestPathTree tree;
  init_tree(tree, g, s);
  TESSARN_ASSIGN_OR_RETURN(bool reached, run_dijkstra(g, tree, t, interrupt));
  if (!reached) return r;
  auto path = tree.path_to(t);
  if (!path) return r;
  r.found = true;
  r.distance = tree.distance[t];
  r.path = std::move(*path);
  return r;
}

PathResult astar(const GraphSnapshot& g, NodeId source, NodeId target, const std::vector<double>& heuristic) {
  return *astar(g, source, target, heuristic, nullptr);
}

Result<PathResult> astar(const GraphSnapshot& g, NodeId source, NodeId target, const std::vector<double>& heuristic,
                         Interrupt* interrupt) {
  PathResult r;
  TESSARN_ASSIGN_OR_RETURN(Endpoints ends, path_endpoints(g, source, target, r, interrupt));
  if (!ends) return r;
  auto [s, t] = *ends;
  auto h = [&heuristic](Pos p) { return heuristic.empty() ? 0.0 : heuristic[p]; };
  const Csr& out = g.out();
  ShortestPathTree tree;
  init_tree(tree, g, s);
  MinHeap open;
  open.push({heap_key(h(s)), s});
  // As in Dijkstra: with a negative edge present the first pop of the target may be too early.
  const bool early_exit = !g.has_negative_weight();
  uint64_t steps = 0;
  while (!open.empty()) {
    if (++steps % kStepsPerCheck == 0 && poll(interrupt)) return interrupted();
    Pos u = open.top().node;
    open.pop();
    if (u == t && early_exit) break;
    // No closed set and no stale check: the entry is expanded with the node's current g.
    double gu = tree.distance[u];
    for (uint64_t slot = out.begin(u), e = out.end(u); slot < e; ++slot) {
      Pos v = out.targets[slot];
      double tentative = gu + out.weight(slot);
      if (tree.reached[v] && tentative >= tree.distance[v]) continue;
      tree.reached[v] = 1;
      tree.distance[v] = tentative;
      tree.predecessor[v] = u;
      open.push({heap_key(tentative + h(v)), v});
    }
  }
  if (!tree.reached[t]) return r;
  auto path = tree.path_to(t);
  if (!path) return r;
  r.found = true;
  r.distance = tree.distance[t];
  r.path = std::move(*path);
  return r;
}

BellmanFordResult bellman_ford(const GraphSnapshot& g, NodeId source) { return *bellman_ford(g, source, nullptr); }

Result<BellmanFordResult> bellman_ford(const GraphSnapshot& g, NodeId source, Interrupt* interrupt) {
  BellmanFordResult r;
  auto s = g.enumerated_position(source);
  if (!s) return r;
  init_tree(r, g, *s);
  const Csr& out = g.out();
  const Pos n = static_cast<Pos>(g.node_count());
  // Only the enumerated nodes' edges take part.
  bool stopped = false;
  auto relax_pass = [&](bool check_only) {
    bool changed = false;
    for (Pos u = 0; u < n; ++u) {
      if (u % kStepsPerCheck == 0 && poll(interrupt)) {
        stopped = true;
        return false;
      }
      if (!r.reached[u]) continue;
      double du = r.distance[u];
      for (uint64_t slot = out.begin(u), e = out.end(u); slot < e; ++slot) {
        Pos v = out.targets[slot];
        double candidate = du + out.weight(slot);
        if (check_only) {
          if (r.reached[v] && candidate < r.distance[v]) return true;
          continue;
        }
        if (!r.reached[v] || candidate < r.distance[v]) {
          r.reached[v] = 1;
          r.distance[v] = candidate;
          r.predecessor[v] = u;
          changed = true;
          // A later edge of the same node sees u's updated distance, as in the edge-list order.
          if (v == u) du = candidate;
        }
      }
    }
    return changed;
  };
  for (Pos pass = 1; pass < n; ++pass) {
    if (!relax_pass(false)) break;
  }
  r.has_negative_cycle = !stopped && relax_pass(true);
  if (stopped) return interrupted();
  return r;
}

FloydWarshallResult floyd_warshall(const GraphSnapshot& g) { return *floyd_warshall(g, nullptr); }

Result<FloydWarshallResult> floyd_warshall(const GraphSnapshot& g, Interrupt* interrupt) {
  FloydWarshallResult r;
  const size_t n = g.node_count();
  r.n = n;
  r.dist.assign(n * n, kInf);
  for (size_t i = 0; i < n; ++i) r.dist[i * n + i] = 0.0;
  const Csr& out = g.out();
  for (Pos u = 0; u < n; ++u) {
    for (uint64_t slot = out.begin(u), e = out.end(u); slot < e; ++slot) {
      Pos v = out.targets[slot];
      if (!g.is_enumerated(v)) continue;
      double& d = r.dist[u * n + v];
      double w = out.weight(slot);
      if (w < d) d = w;
    }
  }
  for (size_t k = 0; k < n; ++k) {
    const double* row_k = &r.dist[k * n];
    for (size_t i = 0; i < n; ++i) {
      // A row is n steps: ask about every row, so that even a huge n is noticed quickly.
      if (poll(interrupt)) return interrupted();
      double* row_i = &r.dist[i * n];
      const double dik = row_i[k];
      // An infinite or NaN d[i][k] can never make a sum that compares smaller.
      if (!(dik < kInf)) continue;
      if (row_k[k] < 0) {
        // Negative cycle through k: d[i][k] itself changes during the row, so re-read it.
        for (size_t j = 0; j < n; ++j) {
          if (row_i[j] > row_i[k] + row_k[j]) row_i[j] = row_i[k] + row_k[j];
        }
        continue;
      }
      for (size_t j = 0; j < n; ++j) {
        double through = dik + row_k[j];
        row_i[j] = row_i[j] > through ? through : row_i[j];
      }
    }
  }
  return r;
}

}  // namespace tessarn::algo
