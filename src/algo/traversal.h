#pragma once
// Traversals over a GraphSnapshot: breadth-first search (flat and by layers) and depth-first search
// (from one node, or over all nodes) in post-order.
//
// Edges are followed forwards in insertion order, into every position including nodes that are
// reached only through an edge (they are not checked for visibility) and out of them again. A start
// that is not an enumerated node gives an empty result. Results are positions; GraphSnapshot::id
// maps them back to node ids.

#include <cstdint>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Each algorithm also comes with a trailing Interrupt* (nullptr: never stops) that it polls at least
// every few thousand nodes or edges; it then returns interrupted(). The forms without one cannot
// fail.

// Positions in visiting order.
std::vector<Pos> bfs(const GraphSnapshot& g, NodeId start);
Result<std::vector<Pos>> bfs(const GraphSnapshot& g, NodeId start, Interrupt* interrupt);

// Layer i (nodes at hop distance i, in discovery order) is nodes[offsets[i], offsets[i + 1]).
struct BfsLayers {
  std::vector<Pos> nodes;
  std::vector<size_t> offsets;  // layer_count() + 1 entries, or empty when there is no layer
  size_t layer_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};
BfsLayers bfs_layers(const GraphSnapshot& g, NodeId start);
Result<BfsLayers> bfs_layers(const GraphSnapshot& g, NodeId start, Interrupt* interrupt);

// Every position reachable from `start`, each once, in finishing order (the start comes last).
std::vector<Pos> dfs(const GraphSnapshot& g, NodeId start);
Result<std::vector<Pos>> dfs(const GraphSnapshot& g, NodeId start, Interrupt* interrupt);

// Depth-first search from every enumerated node in ascending id order that no earlier tree
// entered, with one marking for all trees; the concatenated finishing orders.
std::vector<Pos> dfs_all(const GraphSnapshot& g);
Result<std::vector<Pos>> dfs_all(const GraphSnapshot& g, Interrupt* interrupt);

}  // namespace tessarn::algo
