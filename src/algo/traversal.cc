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

// Explores from `root` (not yet entered), appending finished positions to `order`.
void dfs_from(const GraphSnapshot& g, Pos root, std::vector<uint8_t>& entered, std::vector<Frame>& stack,
              std::vector<Pos>& order) {
  const Csr& out = g.out();
  entered[root] = 1;
  stack.push_back({root, out.begin(root)});
  while (!stack.empty()) {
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
}

}  // namespace

std::vector<Pos> bfs(const GraphSnapshot& g, NodeId start) {
  std::vector<Pos> order;
  auto s = g.enumerated_position(start);
  if (!s) return order;
  const Csr& out = g.out();
  std::vector<uint8_t> visited(g.position_count(), 0);
  order.reserve(g.position_count());
  visited[*s] = 1;
  order.push_back(*s);
  for (size_t head = 0; head < order.size(); ++head) {
    for (Pos v : out.neighbours(order[head])) {
      if (visited[v]) continue;
      visited[v] = 1;
      order.push_back(v);
    }
  }
  return order;
}

BfsLayers bfs_layers(const GraphSnapshot& g, NodeId start) {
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

std::vector<Pos> dfs(const GraphSnapshot& g, NodeId start) {
  std::vector<Pos> order;
  auto s = g.enumerated_position(start);
  if (!s) return order;
  std::vector<uint8_t> entered(g.position_count(), 0);
  std::vector<Frame> stack;
  dfs_from(g, *s, entered, stack, order);
  return order;
}

std::vector<Pos> dfs_all(const GraphSnapshot& g) {
  std::vector<Pos> order;
  order.reserve(g.position_count());
  std::vector<uint8_t> entered(g.position_count(), 0);
  std::vector<Frame> stack;
  for (Pos p = 0; p < g.node_count(); ++p) {
    if (!entered[p]) dfs_from(g, p, entered, stack, order);
  }
  return order;
}

}  // namespace tessarn::algo
