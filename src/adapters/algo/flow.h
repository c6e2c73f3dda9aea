#pragma once
// Network flow between two enumerated nodes: maximum flow by Edmonds-Karp (shortest augmenting
// paths by breadth-first search) and minimum-cost maximum flow by successive shortest paths
// (Bellman-Ford over the residual network).
//
// The flow network joins each ordered pair (u, v) of distinct enumerated positions with one arc
// whose capacity is the sum of the capacities (snapshot weights) of the edges u -> v. For maximum
// flow the arc back from v to u is the one of the edges v -> u (net flow); for minimum-cost flow
// each arc has its own reverse arc that refunds its cost. Residual neighbours are examined in
// ascending position. A residual capacity counts only above kFlowEpsilon, and so does a flow.

#include <optional>
#include <span>
#include <vector>

#include "adapters/algo/snapshot.h"

namespace tessarn::algo {

inline constexpr double kFlowEpsilon = 1e-9;

struct FlowEdge {
  Pos source;
  Pos target;
  double flow;
  double cost;  // per unit: the cost of the last edge source -> target (0.0 for max_flow)
};

struct FlowResult {
  std::vector<FlowEdge> flow_edges;  // by source position, then target position
  double max_flow = 0.0;
  double total_cost = 0.0;  // min_cost_max_flow only
  // min_cost_max_flow only: a cycle of negative cost is reachable from the source in the residual
  // network, where shortest paths do not exist. The other fields are then meaningless.
  bool negative_cycle = false;
};

// nullopt when the source or the sink is not an enumerated node. Source == sink gives no flow.
std::optional<FlowResult> max_flow(const GraphSnapshot& g, NodeId source, NodeId sink);

// `costs` holds one cost per out-slot of `g` (empty: every cost 0.0). The cost of an arc is that of
// the last edge source -> target in adjacency order; parallel edges' costs are not added.
std::optional<FlowResult> min_cost_max_flow(const GraphSnapshot& g, NodeId source, NodeId sink,
                                            std::span<const double> costs);

}  // namespace tessarn::algo
