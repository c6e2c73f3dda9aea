#pragma once
// Algorithms chosen by name, as an operations-research API offers them: one shortest-path entry
// point and one spanning-tree entry point whose `method` text picks the algorithm. Names are exact
// and case-sensitive.

#include <optional>
#include <string_view>

#include "algo/mst.h"
#include "algo/shortest_paths.h"
#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::adapters {

enum class ShortestPathMethod { Dijkstra, BellmanFord, AStar };
enum class SpanningTreeMethod { Kruskal, Prim };

// "dijkstra", "bellman_ford", "astar"; nullopt for any other text.
std::optional<ShortestPathMethod> shortest_path_method(std::string_view name);
// "kruskal", "prim"; nullopt for any other text.
std::optional<SpanningTreeMethod> spanning_tree_method(std::string_view name);

// The shortest path from `source` to `target` (both enumerated nodes, else not found) by the
// chosen algorithm; A* runs without a heuristic. Every method refuses a graph with a cycle of
// negative total weight reachable from the source (negative_cycle set, nothing found), whether or
// not the target lies on it.
Result<algo::PathResult> shortest_path(const algo::GraphSnapshot& g, NodeId source, NodeId target,
                                       ShortestPathMethod method, Interrupt* interrupt);

// Kruskal's spanning forest, or Prim's tree from the first enumerated node.
algo::MstResult spanning_tree(const algo::GraphSnapshot& g, SpanningTreeMethod method);

}  // namespace tessarn::adapters
