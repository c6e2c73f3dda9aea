/*
 * Answers graph queries straight from a snapshot's outgoing and incoming CSR arrays, first mapping
 * each node id to a position.
 */
#include "adapters/graph_view.h"

#include <algorithm>

namespace tessarn::adapters {

using algo::GraphSnapshot;
using algo::Pos;

// Requires an enumerated position, whereas the queries below accept any position the snapshot
// holds.
bool has_node(const GraphSnapshot& g, NodeId node) { return g.enumerated_position(node).has_value(); }

std::span<const Pos> out_neighbours(const GraphSnapshot& g, NodeId node) {
  auto p = g.position(node);
  if (!p) return {};
  return g.out().neighbours(*p);
}

uint64_t out_degree(const GraphSnapshot& g, NodeId node) { return out_neighbours(g, node).size(); }

uint64_t in_degree(const GraphSnapshot& g, NodeId node) {
  auto p = g.position(node);
  if (!p) return 0;
  std::span<const Pos> sources = g.in().neighbours(*p);
  // Incoming sources are filtered to enumerated positions, so edges from nodes no longer visible
  // are not counted.
  return static_cast<uint64_t>(
      std::count_if(sources.begin(), sources.end(), [&](Pos s) { return g.is_enumerated(s); }));
}

uint64_t degree(const GraphSnapshot& g, NodeId node) { return in_degree(g, node) + out_degree(g, node); }

bool has_edge(const GraphSnapshot& g, NodeId source, NodeId target) {
  auto t = g.position(target);
  if (!t) return false;
  std::span<const Pos> neighbours = out_neighbours(g, source);
  // A linear scan of the source's out-list, so the cost grows with its out-degree.
  return std::find(neighbours.begin(), neighbours.end(), *t) != neighbours.end();
}

std::vector<std::pair<Pos, Pos>> edge_list(const GraphSnapshot& g) {
  const algo::Csr& out = g.out();
  std::vector<std::pair<Pos, Pos>> edges;
  // Reserves exactly the number of outgoing edges of the enumerated nodes, the same offset used in
  // read_graph_contents.
  edges.reserve(g.node_count() == 0 ? 0 : out.begin(static_cast<Pos>(g.node_count())));
  for (Pos p = 0; p < g.node_count(); ++p) {
    for (Pos v : out.neighbours(p)) edges.emplace_back(p, v);
  }
  return edges;
}

}  // namespace tessarn::adapters
