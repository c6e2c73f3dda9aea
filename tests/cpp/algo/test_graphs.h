#pragma once
// Small graphs for the algorithm tests, written as edge strings: "a>b:2 b>c c>a:-1" is a -> b of
// weight 2, b -> c of weight 1, c -> a of weight -1. Node ids are the letters' alphabet positions
// (a = 0); `extra` names enumerated nodes without edges, `deleted` names endpoints that are not
// enumerated (nodes deleted while their edges stay). Edge ids follow the string order.

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/snapshot.h"

namespace tessarn::algo::testing {

inline NodeId N(char c) { return NodeId(static_cast<uint64_t>(c - 'a')); }

inline GraphSnapshot graph(const std::string& edges, const std::string& extra = "",
                           const std::string& deleted = "") {
  std::vector<SnapshotEdge> list;
  std::vector<NodeId> nodes;
  for (char c : extra) nodes.push_back(N(c));
  std::istringstream in(edges);
  std::string token;
  uint64_t next_edge = 0;
  for (; in >> token; ++next_edge) {
    double w = token.size() > 3 && token[3] == ':' ? std::stod(token.substr(4)) : 1.0;
    list.push_back({N(token[0]), N(token[2]), EdgeId(next_edge), w});
    for (char c : {token[0], token[2]}) {
      if (deleted.find(c) == std::string::npos) nodes.push_back(N(c));
    }
  }
  return GraphSnapshot::from_edges(std::move(nodes), list, /*weighted=*/true);
}

// Node ids of positions, to compare against letter strings.
inline std::string letters(const GraphSnapshot& g, const std::vector<Pos>& positions) {
  std::string s;
  for (Pos p : positions) s += static_cast<char>('a' + g.id(p).value);
  return s;
}

// A seeded random multigraph with self-loops, parallel edges and non-negative weights; `drop`
// of the nodes are left out of the enumerated set (deleted, edges kept).
inline GraphSnapshot random_graph(uint32_t seed, size_t nodes, size_t edges, double drop = 0.0,
                                  bool integer_weights = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint64_t> pick(0, nodes - 1);
  std::uniform_real_distribution<double> weight(0.0, 10.0);
  std::bernoulli_distribution dropped(drop);
  std::vector<NodeId> kept;
  for (uint64_t i = 0; i < nodes; ++i) {
    if (!dropped(rng)) kept.push_back(NodeId(i));
  }
  std::vector<SnapshotEdge> list;
  for (uint64_t e = 0; e < edges; ++e) {
    double w = weight(rng);
    list.push_back({NodeId(pick(rng)), NodeId(pick(rng)), EdgeId(e), integer_weights ? std::floor(w) : w});
  }
  return GraphSnapshot::from_edges(std::move(kept), list, /*weighted=*/true);
}

}  // namespace tessarn::algo::testing
