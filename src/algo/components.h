#pragma once
// Partitions and orders of the node set: weakly connected components (union-find), strongly
// connected components (Tarjan, iterative) and a topological order (Kahn).

#include <cstdint>
#include <optional>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Each algorithm also comes with a trailing Interrupt* (nullptr: never stops) that it polls at least
// every few thousand nodes or edges; it then returns interrupted(). The forms without one cannot
// fail.

// Disjoint sets over 0..n-1 with union by rank and full path compression.
class UnionFind {
 public:
  explicit UnionFind(size_t n);
  Pos find(Pos x);
  // `union` is a keyword; true if two sets were merged. The root of smaller rank goes under the
  // other; on equal ranks b's root goes under a's.
  bool unite(Pos a, Pos b);

 private:
  std::vector<Pos> parent_;
  std::vector<uint32_t> rank_;
};

// Component number per enumerated position (size node_count()), edges taken in both directions;
// edges to or from non-enumerated positions are ignored. Sets are numbered 0, 1, ... in the order
// their first member appears in enumeration order.
std::vector<uint64_t> connected_components(const GraphSnapshot& g);
Result<std::vector<uint64_t>> connected_components(const GraphSnapshot& g, Interrupt* interrupt);
uint64_t connected_component_count(const GraphSnapshot& g);
Result<uint64_t> connected_component_count(const GraphSnapshot& g, Interrupt* interrupt);

// Component number per position, for every position reached from an enumerated node (the search
// follows edges into non-enumerated positions too); kNoComponent for positions never reached.
// Components are numbered in completion order: an edge between two components leads to the one
// with the smaller number.
inline constexpr uint64_t kNoComponent = ~uint64_t{0};
std::vector<uint64_t> strongly_connected_components(const GraphSnapshot& g);
Result<std::vector<uint64_t>> strongly_connected_components(const GraphSnapshot& g, Interrupt* interrupt);

// Enumerated positions in a topological order, or nullopt when the graph has a cycle. Edges into
// non-enumerated positions are ignored. Ready nodes are taken last-in first-out; the initial ready
// list is ordered so that the smallest id comes out first.
std::optional<std::vector<Pos>> topological_sort(const GraphSnapshot& g);
Result<std::optional<std::vector<Pos>>> topological_sort(const GraphSnapshot& g, Interrupt* interrupt);

}  // namespace tessarn::algo
