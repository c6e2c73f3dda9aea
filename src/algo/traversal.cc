// Breadth-first search keeps one visited bitmap and uses the result array itself as the queue.
// Depth-first search keeps an explicit stack of (position, next edge slot) frames, so deep graphs
// cannot overflow the call stack; the CSR is immutable, so a frame's slot range is its snapshot of
// the adjacency.

#include "algo/traversal.h"

namespace tessarn::algo {
namespace {

struct Frame {
  Pos node;
  uint64_t slot;
};

// Searches ask the interrupt whether to stop once per this many steps (a node or an edge).
constexpr size_t kStepsPerCheck = 4096;

// Explores from `root` (not yet entered), appending finished positions to `order`. False when the
// interrupt stopped it.
bool dfs_from(const GraphSnapshot& g, Pos root, std::vector<uint8_t>& entered, std::vector<Frame>& stack,
              std::vector<Pos>& order, Interrupt* interrupt) {
  const Csr& out = g.out();
  entered[root] = 1;
  stack.push_back({root, out.begin(root)});
  uint64_t steps = 0;
  while (!stack.empty()) {
    if (++steps % kStepsPerCheck == 0 && poll(interrupt)) return false;
    Frame& top = stack.back();
    if (top.slot == out.end(top.node)) {
      order.push_back(top.node);
      stack.pop_back();
      continue;
    }
    Pos next = out.targets[top.slot++];
    if (entered[next]) continue;
    entered[next] = 1;
    stack.push_back({next, out.begin(next)});  // invalidates `top`
  }
  return true;
}

}  // namespace

std::vector<Pos> bfs(const GraphSnapshot& g, NodeId start) { return *bfs(g, start, nullptr); }

Result<std::vector<Pos>> bfs(const GraphSnapshot& g, NodeId start, Interrupt* interrupt) {
  std::vector<Pos> order;
  auto s = g.enumerated_position(start);
  if (!s) return order;
  const Csr& out = g.out();
  std::vector<uint8_t> visited(g.position_count(), 0);
  order.reserve(g.position_count());
  visited[*s] = 1;
  order.push_back(*s);
  for (size_t head = 0; head < order.size(); ++head) {
    if (head % kStepsPerCheck == kStepsPerCheck - 1 && poll(interrupt)) return interrupted();
    for (Pos v : out.neighbours(order[head])) {
      if (visited[v]) continue;
      visited[v] = 1;
      order.push_back(v);
    }
  }
  return order;
}

BfsLayers bfs_layers(const GraphSnapshot& g, NodeId start) { return *bfs_layers(g, start, nullptr); }

Result<BfsLayers> bfs_layers(const GraphSnapshot& g, NodeId start, Interrupt* interrupt) {
  BfsLayers layers;
  auto s = g.enumerated_position(start);
  if (!s) return layers;
  const Csr& out = g.out();
  std::vector<uint8_t> visited(g.position_count(), 0);
  visited[*s] = 1;
  layers.nodes.push_back(*s);
  layers.offsets = {0, 1};
  // The layer being expanded is nodes[begin, end); the next layer is appended behind it.
  for (size_t begin = 0, end = 1; begin < end; begin = end, end = layers.nodes.size()) {
    for (size_t i = begin; i < end; ++i) {
      if (i % kStepsPerCheck == kStepsPerCheck - 1 && poll(interrupt)) return interrupted();
      for (Pos v : out.neighbours(layers.nodes[i])) {
        if (visited[v]) continue;
        visited[v] = 1;
        layers.nodes.push_back(v);
      }
    }
    if (layers.nodes.size() > end) layers.offsets.push_back(layers.nodes.size());
  }
  return layers;
}

std::vector<Pos> dfs(const GraphSnapshot& g, NodeId start) { return *dfs(g, start, nullptr); }

Result<std::vector<Pos>> dfs(const GraphSnapshot& g, NodeId start, Interrupt* interrupt) {
  std::vector<Pos> order;
  auto s = g.enumerated_position(start);
  if (!s) return order;
  std::vector<uint8_t> entered(g.position_count(), 0);
  std::vector<Frame> stack;
  if (!dfs_from(g, *s, entered, stack, order, interrupt)) return interrupted();
  return order;
}

std::vector<Pos> dfs_all(const GraphSnapshot& g) { return *dfs_all(g, nullptr); }

Result<std::vector<Pos>> dfs_all(const GraphSnapshot& g, Interrupt* interrupt) {
  std::vector<Pos> order;
  order.reserve(g.position_count());
  std::vector<uint8_t> entered(g.position_count(), 0);
  std::vector<Frame> stack;
  for (Pos p = 0; p < g.node_count(); ++p) {
    if (entered[p]) continue;
    if (!dfs_from(g, p, entered, stack, order, interrupt) || (p % kStepsPerCheck == 0 && poll(interrupt))) {
      return interrupted();
    }
  }
  return order;
}

}  // namespace tessarn::algo
