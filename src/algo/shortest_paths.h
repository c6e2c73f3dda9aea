#pragma once
// Shortest paths over a GraphSnapshot's outgoing edges and weights: Dijkstra (all targets, or one
// target with early exit), A* with a per-node heuristic, Bellman-Ford with negative-cycle
// detection, and Floyd-Warshall over the enumerated nodes.
//
// Sources and targets must be enumerated nodes; otherwise the result is empty. Dijkstra and A*
// follow edges into every position (nodes reached only through an edge included). They relax a
// node again whenever a negative edge improves it, which never ends when a cycle of negative total
// weight is reachable: they then refuse (negative_cycle) instead of searching.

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

inline constexpr Pos kNoPos = ~Pos{0};

// A single-source result over positions. Only positions with reached[p] have a distance; the
// source and unreached positions have predecessor kNoPos.
struct ShortestPathTree {
  Pos source = kNoPos;  // kNoPos when the source was not an enumerated node
  std::vector<double> distance;
  std::vector<Pos> predecessor;
  std::vector<uint8_t> reached;

  // Positions from the source to `target` following predecessors, or nullopt when the target was
  // not reached, a predecessor is missing, or the predecessors form a cycle.
  std::optional<std::vector<Pos>> path_to(Pos target) const;
};

struct DijkstraResult : ShortestPathTree {
  bool negative_cycle = false;  // a negative cycle is reachable: nothing was computed
};

struct BellmanFordResult : ShortestPathTree {
  bool has_negative_cycle = false;
};

struct PathResult {
  bool negative_cycle = false;  // as DijkstraResult::negative_cycle
  bool found = false;
  double distance = 0;
  std::vector<Pos> path;  // source .. target
};

DijkstraResult dijkstra(const GraphSnapshot& g, NodeId source);
Result<DijkstraResult> dijkstra(const GraphSnapshot& g, NodeId source, Interrupt* interrupt);

// Stops when the target is popped (with a negative weight in the graph only once the search is
// done, so the answer agrees with dijkstra()); a target equal to the source gives (0, [source]).
PathResult dijkstra_path(const GraphSnapshot& g, NodeId source, NodeId target);
Result<PathResult> dijkstra_path(const GraphSnapshot& g, NodeId source, NodeId target, Interrupt* interrupt);

// A* without a closed set: a node is expanded again whenever its g value improved since it was
// pushed. `heuristic` has one entry per position, or is empty for 0 everywhere.
PathResult astar(const GraphSnapshot& g, NodeId source, NodeId target, const std::vector<double>& heuristic);
Result<PathResult> astar(const GraphSnapshot& g, NodeId source, NodeId target, const std::vector<double>& heuristic,
                         Interrupt* interrupt);

// Relaxes the enumerated nodes' outgoing edges at most node_count() - 1 times, stopping after a
// pass without change, then checks once more for an edge that still improves.
BellmanFordResult bellman_ford(const GraphSnapshot& g, NodeId source);
Result<BellmanFordResult> bellman_ford(const GraphSnapshot& g, NodeId source, Interrupt* interrupt);

// Row-major n x n distances between enumerated positions (n = node_count()), +inf for no path.
struct FloydWarshallResult {
  size_t n = 0;
  std::vector<double> dist;
  double at(Pos from, Pos to) const { return dist[static_cast<size_t>(from) * n + to]; }
};
FloydWarshallResult floyd_warshall(const GraphSnapshot& g);
Result<FloydWarshallResult> floyd_warshall(const GraphSnapshot& g, Interrupt* interrupt);

// True when a cycle of negative total weight is reachable from `source` (a position).
bool negative_cycle_reachable(const GraphSnapshot& g, Pos source);
Result<bool> negative_cycle_reachable(const GraphSnapshot& g, Pos source, Interrupt* interrupt);

}  // namespace tessarn::algo
