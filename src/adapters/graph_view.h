#pragma once
// The NetworkX-style view of a graph snapshot: membership, neighbours, degrees and the edge list.
// Every stored edge counts as directed from its source to its target; whether a caller presents
// the graph as undirected is its own business.
//
// Nodes are the snapshot's enumerated nodes (visible at its epoch). The neighbour, out-degree and
// edge queries follow a node's outgoing adjacency whether or not the node is still visible, as the
// snapshot keeps it; in-degrees count only edges from enumerated nodes. Unknown ids give empty or
// zero answers, never an error.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "algo/snapshot.h"
#include "common/ids.h"

namespace tessarn::adapters {

bool has_node(const algo::GraphSnapshot& g, NodeId node);

// Neighbour positions of the node's outgoing edges in insertion order, one per edge (parallel edges
// repeat a neighbour).
std::span<const algo::Pos> out_neighbours(const algo::GraphSnapshot& g, NodeId node);

uint64_t out_degree(const algo::GraphSnapshot& g, NodeId node);
uint64_t in_degree(const algo::GraphSnapshot& g, NodeId node);
// In-degree plus out-degree: a self-loop counts twice, as NetworkX counts it in both kinds of graph.
uint64_t degree(const algo::GraphSnapshot& g, NodeId node);

// Whether some outgoing edge of `source` ends at `target` (the reverse direction is not examined).
bool has_edge(const algo::GraphSnapshot& g, NodeId source, NodeId target);

// (source, target) positions of the enumerated nodes' outgoing edges: by source in enumeration
// order, then in insertion order; parallel edges repeat a pair.
std::vector<std::pair<algo::Pos, algo::Pos>> edge_list(const algo::GraphSnapshot& g);

}  // namespace tessarn::adapters
