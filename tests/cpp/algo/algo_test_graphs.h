#pragma once
// Small graphs for the algorithm tests: nodes are the ids 0 .. n-1 unless listed otherwise; edges
// get ids in list order.

#include <vector>

#include "algo/snapshot.h"

namespace tessarn::algo::testing {

struct TestEdge {
  uint64_t source;
  uint64_t target;
  double weight = 1.0;
};

inline GraphSnapshot make_graph(size_t node_count, const std::vector<TestEdge>& edges, bool weighted = true) {
  std::vector<NodeId> nodes;
  for (size_t i = 0; i < node_count; ++i) nodes.push_back(NodeId(i));
  std::vector<SnapshotEdge> list;
  for (size_t i = 0; i < edges.size(); ++i)
    list.push_back({NodeId(edges[i].source), NodeId(edges[i].target), EdgeId(i), edges[i].weight});
  return GraphSnapshot::from_edges(std::move(nodes), list, weighted);
}

}  // namespace tessarn::algo::testing
