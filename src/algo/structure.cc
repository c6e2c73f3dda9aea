#include "algo/structure.h"

#include <algorithm>
#include <limits>

namespace tessarn::algo {
namespace {

constexpr Pos kNoParent = std::numeric_limits<Pos>::max();

// Loops ask the interrupt whether to stop once per this many steps (a node or an edge).
constexpr size_t kStepsPerCheck = 4096;

// The iterative depth-first search shared by articulation points and bridges. `on_finish(x, p)`
// runs when x's subtree is done and p = parent[x], after low[p] has absorbed low[x]; `on_root(r)`
// runs when root r is done, with child_count[r] final.
struct LowLinkSearch {
  const Csr& adj;
  std::vector<uint32_t> discovery, low, child_count;
  std::vector<Pos> parent;

  explicit LowLinkSearch(const GraphSnapshot& g)
      : adj(g.undirected_simple()),
        discovery(g.node_count(), 0),
        low(g.node_count(), 0),
        child_count(g.node_count(), 0),
        parent(g.node_count(), kNoParent) {}

  // False when the interrupt stopped the search.
  template <typename OnFinish, typename OnRoot>
  bool run(OnFinish&& on_finish, OnRoot&& on_root, Interrupt* interrupt) {
    const size_t n = discovery.size();
    std::vector<bool> visited(n, false);
    std::vector<std::pair<Pos, uint64_t>> stack;  // (node, next arc to try)
    uint32_t timer = 0;
    uint64_t steps = 0;
    for (Pos root = 0; root < n; ++root) {
      if (visited[root]) continue;
      stack.push_back({root, adj.begin(root)});
      visited[root] = true;
      discovery[root] = low[root] = timer++;
      while (!stack.empty()) {
        if (++steps % kStepsPerCheck == 0 && poll(interrupt)) return false;
        auto& [x, next] = stack.back();
        if (next < adj.end(x)) {
          Pos w = adj.targets[next++];
          if (!visited[w]) {
            visited[w] = true;
            discovery[w] = low[w] = timer++;
            parent[w] = x;
            ++child_count[x];
            stack.push_back({w, adj.begin(w)});
          } else if (w != parent[x]) {
            low[x] = std::min(low[x], discovery[w]);
          }
          continue;
        }
        Pos done = x;
        stack.pop_back();
        Pos p = parent[done];
        if (p != kNoParent) {
          low[p] = std::min(low[p], low[done]);
          on_finish(done, p);
        } else {
          on_root(done);
        }
      }
    }
    return true;
  }
};

}  // namespace

std::vector<Pos> articulation_points(const GraphSnapshot& g) { return *articulation_points(g, nullptr); }

Result<std::vector<Pos>> articulation_points(const GraphSnapshot& g, Interrupt* interrupt) {
  LowLinkSearch search(g);
  std::vector<bool> cut(g.node_count(), false);
  bool finished = search.run(
      [&](Pos x, Pos p) {
        if (search.parent[p] != kNoParent && search.low[x] >= search.discovery[p]) cut[p] = true;
      },
      [&](Pos root) {
        if (search.child_count[root] > 1) cut[root] = true;
      },
      interrupt);
  if (!finished) return interrupted();
  std::vector<Pos> result;
  for (Pos p = 0; p < g.node_count(); ++p)
    if (cut[p]) result.push_back(p);
  return result;
}

std::vector<std::pair<Pos, Pos>> bridges(const GraphSnapshot& g) { return *bridges(g, nullptr); }

Result<std::vector<std::pair<Pos, Pos>>> bridges(const GraphSnapshot& g, Interrupt* interrupt) {
  LowLinkSearch search(g);
  std::vector<std::pair<Pos, Pos>> result;
  bool finished = search.run(
      [&](Pos x, Pos p) {
        if (search.discovery[p] < search.low[x]) result.push_back({std::min(x, p), std::max(x, p)});
      },
      [](Pos) {}, interrupt);
  if (!finished) return interrupted();
  return result;
}

KCoreResult kcore_decomposition(const GraphSnapshot& g) { return *kcore_decomposition(g, nullptr); }

Result<KCoreResult> kcore_decomposition(const GraphSnapshot& g, Interrupt* interrupt) {
  // Bucket peeling in the style of Batagelj and Zaversnik: positions sorted by remaining degree,
  // each bucket a contiguous range. The node peeled from a bucket does not change any core number.
  const Csr& adj = g.undirected_simple();
  const size_t n = g.node_count();
  KCoreResult result;
  result.core_numbers.assign(n, 0);
  if (n == 0) return result;

  std::vector<uint32_t> degree(n);
  uint32_t max_degree = 0;
  for (Pos u = 0; u < n; ++u) {
    degree[u] = static_cast<uint32_t>(adj.degree(u));
    max_degree = std::max(max_degree, degree[u]);
  }
  std::vector<uint32_t> bucket_start(max_degree + 2, 0);
  for (Pos u = 0; u < n; ++u) ++bucket_start[degree[u] + 1];
  for (size_t d = 0; d + 1 < bucket_start.size(); ++d) bucket_start[d + 1] += bucket_start[d];
  std::vector<Pos> order(n);  // positions by remaining degree
  std::vector<uint32_t> where(n);
  {
    std::vector<uint32_t> cursor(bucket_start.begin(), bucket_start.end() - 1);
    for (Pos u = 0; u < n; ++u) {
      where[u] = cursor[degree[u]]++;
      order[where[u]] = u;
    }
  }
  std::vector<bool> removed(n, false);
  uint64_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % kStepsPerCheck == 0 && poll(interrupt)) return interrupted();
    Pos v = order[i];
    removed[v] = true;
    k = std::max<uint64_t>(k, degree[v]);
    result.core_numbers[v] = k;
    for (Pos w : adj.neighbours(v)) {
      // A neighbour at or below the current level keeps its core number whatever its degree
      // becomes; only those above it move down one bucket (to the front of their range).
      if (removed[w] || degree[w] <= degree[v]) continue;
      uint32_t d = degree[w];
      uint32_t front = std::max(bucket_start[d], i + 1);
      Pos other = order[front];
      std::swap(order[front], order[where[w]]);
      where[other] = where[w];
      where[w] = front;
      bucket_start[d] = front + 1;
      --degree[w];
    }
  }
  result.max_core = k;
  return result;
}

std::vector<Pos> KCoreResult::k_core(uint64_t k) const {
  std::vector<Pos> positions;
  for (Pos p = 0; p < core_numbers.size(); ++p)
    if (core_numbers[p] >= k) positions.push_back(p);
  return positions;
}

}  // namespace tessarn::algo
