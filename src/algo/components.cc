/*
 * Computes three node partitions and orders over a graph snapshot. Weakly connected components
 * unite the ends of every outgoing edge in a union-find, then number the roots in position order.
 * Strongly connected components use Tarjan's search, run iteratively with an explicit frame stack
 * that keeps each node's next arc slot. Topological order uses Kahn's method with a last-in
 * first-out ready list. Each Result form polls the interrupt and returns interrupted(); each plain
 * form passes nullptr and dereferences the result.
 */
#include "algo/components.h"

#include <algorithm>

namespace tessarn::algo {

UnionFind::UnionFind(size_t n) : parent_(n), rank_(n, 0) {
  for (size_t i = 0; i < n; ++i) parent_[i] = static_cast<Pos>(i);
}

Pos UnionFind::find(Pos x) {
  Pos root = x;
  while (parent_[root] != root) root = parent_[root];
  // Second pass: point every node on the path at the root (full compression, no recursion).
  while (parent_[x] != root) {
    Pos next = parent_[x];
    parent_[x] = root;
    x = next;
  }
  return root;
}

bool UnionFind::unite(Pos a, Pos b) {
  Pos ra = find(a), rb = find(b);
  if (ra == rb) return false;
  // Example: uniting singletons 3 and 5 finds equal ranks 0, so 5 goes under 3 and rank[3] becomes
  // 1.
  if (rank_[ra] < rank_[rb]) {
    parent_[ra] = rb;
  } else if (rank_[ra] > rank_[rb]) {
    parent_[rb] = ra;
  } else {
    parent_[rb] = ra;
    ++rank_[ra];
  }
  return true;
}

namespace {

// Loops over nodes ask the interrupt whether to stop once per this many nodes.
constexpr size_t kNodesPerCheck = 4096;

}  // namespace

std::vector<uint64_t> connected_components(const GraphSnapshot& g) { return *connected_components(g, nullptr); }

Result<std::vector<uint64_t>> connected_components(const GraphSnapshot& g, Interrupt* interrupt) {
  const size_t n = g.node_count();
  const Csr& out = g.out();
  UnionFind sets(n);
  // Every edge between enumerated nodes is some enumerated node's outgoing edge, so the incoming
  // side adds nothing.
  for (Pos u = 0; u < n; ++u) {
    if (u % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
    for (Pos v : out.neighbours(u)) {
      if (g.is_enumerated(v)) sets.unite(u, v);
    }
  }
  constexpr uint64_t kUnset = ~uint64_t{0};
  // A root's number is fixed the first time any member is met, so with sets {0,2} and {1},
  // positions 0, 1, 2 get 0, 1, 0.
  std::vector<uint64_t> number_of_root(n, kUnset), component(n);
  uint64_t next = 0;
  for (Pos u = 0; u < n; ++u) {
    uint64_t& number = number_of_root[sets.find(u)];
    if (number == kUnset) number = next++;
    component[u] = number;
  }
  return component;
}

uint64_t connected_component_count(const GraphSnapshot& g) { return *connected_component_count(g, nullptr); }

Result<uint64_t> connected_component_count(const GraphSnapshot& g, Interrupt* interrupt) {
  TESSARN_ASSIGN_OR_RETURN(std::vector<uint64_t> component, connected_components(g, interrupt));
  uint64_t count = 0;
  // Numbers are dense from 0, so the largest plus one is the count; an empty graph gives 0.
  for (uint64_t c : component) count = std::max(count, c + 1);
  return count;
}

std::vector<uint64_t> strongly_connected_components(const GraphSnapshot& g) {
  return *strongly_connected_components(g, nullptr);
}

Result<std::vector<uint64_t>> strongly_connected_components(const GraphSnapshot& g, Interrupt* interrupt) {
  // Arrays span every position, not just enumerated ones, because the search follows edges into
  // non-enumerated positions; only enumerated positions start a search.
  const size_t positions = g.position_count();
  const Csr& out = g.out();
  constexpr uint32_t kUndiscovered = ~uint32_t{0};
  std::vector<uint32_t> index(positions, kUndiscovered), low(positions);
  std::vector<uint8_t> on_stack(positions, 0);
  std::vector<uint64_t> component(positions, kNoComponent);
  std::vector<Pos> members;  // Tarjan's component stack
  struct Frame {
    Pos node;
    // Next index into out.targets still to be scanned for this node.
    uint64_t slot;
  };
  std::vector<Frame> frames;
  uint32_t next_index = 0;
  uint64_t next_component = 0;
  uint64_t steps = 0;

  auto discover = [&](Pos v) {
    index[v] = low[v] = next_index++;
    members.push_back(v);
    on_stack[v] = 1;
    frames.push_back({v, out.begin(v)});
  };

  for (Pos root = 0; root < g.node_count(); ++root) {
    if (index[root] != kUndiscovered) continue;
    discover(root);
    while (!frames.empty()) {
      // Each iteration examines one arc or finishes one node, so the interrupt is polled about
      // every 4096 steps.
      if (++steps % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();  // a step per edge
      Frame& top = frames.back();
      Pos v = top.node;
      if (top.slot < out.end(v)) {
        Pos w = out.targets[top.slot++];
        if (index[w] == kUndiscovered) {
          discover(w);  // invalidates `top`
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        // Re-reads frames.back() on the next iteration, so a frame pushed by discover is handled
        // before its parent resumes.
        continue;
      }
      // All arcs of v are scanned: its low link flows up to its caller in the search.
      frames.pop_back();
      if (!frames.empty()) {
        Pos parent = frames.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
      // v's low link equals its own index, so v is the root of a component; its members lie above
      // it on the stack.
      if (low[v] == index[v]) {
        Pos w;
        do {
          w = members.back();
          members.pop_back();
          on_stack[w] = 0;
          component[w] = next_component;
        } while (w != v);
        ++next_component;
      }
    }
  }
  return component;
}

std::optional<std::vector<Pos>> topological_sort(const GraphSnapshot& g) { return *topological_sort(g, nullptr); }

Result<std::optional<std::vector<Pos>>> topological_sort(const GraphSnapshot& g, Interrupt* interrupt) {
  const size_t n = g.node_count();
  const Csr& out = g.out();
  // Counts only edges whose both ends are enumerated, matching the edges released below.
  std::vector<uint64_t> in_degree(n, 0);
  for (Pos u = 0; u < n; ++u) {
    if (u % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
    for (Pos v : out.neighbours(u)) {
      if (g.is_enumerated(v)) ++in_degree[v];
    }
  }
  std::vector<Pos> ready;
  // Seeded in reverse so that, taken from the back, the smallest ready id comes out first.
  for (Pos u = static_cast<Pos>(n); u-- > 0;) {
    if (in_degree[u] == 0) ready.push_back(u);
  }
  std::vector<Pos> order;
  order.reserve(n);
  while (!ready.empty()) {
    Pos x = ready.back();
    ready.pop_back();
    if (order.size() % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
    order.push_back(x);
    for (Pos v : out.neighbours(x)) {
      if (g.is_enumerated(v) && --in_degree[v] == 0) ready.push_back(v);
    }
  }
  // Nodes on or behind a cycle never reach in-degree 0, so fewer than n are ordered; that yields
  // an empty optional, not an error.
  if (order.size() != n) return std::optional<std::vector<Pos>>();
  return std::optional(std::move(order));
}

}  // namespace tessarn::algo
