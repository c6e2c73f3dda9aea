#pragma once
// Minimum spanning trees with edges taken as undirected: Kruskal's spanning forest of the
// enumerated nodes, and Prim's tree grown from one start node with a fixed candidate heap.
// Weights are the snapshot's edge weights (1.0 each when it is unweighted).

#include <optional>
#include <vector>

#include "algo/snapshot.h"

namespace tessarn::algo {

// A tree edge in its stored direction.
struct MstEdge {
  Pos source;
  Pos target;
  EdgeId edge;
  double weight;
};

struct MstResult {
  std::vector<MstEdge> edges;  // in acceptance order
  double total_weight = 0.0;   // accepted weights added in acceptance order
};

// Spanning forest of the enumerated nodes. Every edge between two enumerated nodes is a candidate,
// so between two nodes the lightest edge wins (the first met among equal weights); candidates are
// taken by ascending weight, equal weights in the order met (source position, then adjacency).
MstResult kruskal(const GraphSnapshot& g);

// Minimum spanning tree of the start's weakly connected component (start defaults to the first
// enumerated node; an id that is not enumerated gives an empty result). Candidates are the edges
// between a tree node and an enumerated node outside the tree, pushed as they leave the new node
// (adjacency order) and then as they enter it (source position, then adjacency order); the heap's
// moves decide among equal weights (see CandidateHeap in mst.cc).
MstResult prim(const GraphSnapshot& g, std::optional<NodeId> start);

}  // namespace tessarn::algo
