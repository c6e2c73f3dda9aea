#pragma once
// Positions grouped by the node at each position, stably (a counting sort): order lists the
// positions of node 0's entries, then node 1's, ..., each group in position order, and the group of
// node n is order[start[n] .. start[n + 1]). For edges given as rows: their sources (to hand out
// ids by source) or their ends (to fill each adjacency list in one go). Every id in `nodes` must be
// below `node_bound`, which sizes the count array.

#include <cstdint>
#include <span>
#include <vector>

#include "common/ids.h"

namespace tessarn {

struct NodeGrouping {
  std::vector<uint64_t> start;  // node_bound + 1 entries
  std::vector<uint64_t> order;  // a permutation of the positions
};

inline NodeGrouping group_by_node(std::span<const NodeId> nodes, uint64_t node_bound) {
  NodeGrouping g;
  g.start.assign(node_bound + 1, 0);
  for (NodeId n : nodes) ++g.start[n.value + 1];
  for (uint64_t n = 0; n < node_bound; ++n) g.start[n + 1] += g.start[n];
  g.order.resize(nodes.size());
  std::vector<uint64_t> next(g.start.begin(), g.start.end() - 1);
  for (uint64_t i = 0; i < nodes.size(); ++i) g.order[next[nodes[i].value]++] = i;
  return g;
}

}  // namespace tessarn
