#pragma once
// Network flow between two enumerated nodes: maximum flow by Edmonds-Karp (shortest augmenting
// paths by breadth-first search) and minimum-cost maximum flow by successive shortest paths
// (Bellman-Ford over the residual network).
//
// Capacities are the snapshot weights. For maximum flow each ordered pair (u, v) of distinct
// enumerated positions is one arc whose capacity is the sum of the capacities of the edges u -> v,
// and the arc back from v to u is the one of the edges v -> u (net flow). For minimum-cost flow
// every edge is its own arc, with its own capacity and cost and a reverse arc that refunds the
// cost. Residual neighbours are examined in ascending position. A residual capacity counts only
// above kFlowEpsilon, and so does a flow. Flow edges are reported once per ordered pair.

#include <optional>
#include <span>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Each algorithm also comes with a trailing Interrupt* (nullptr: never stops) that it polls at least
// every few thousand nodes or edges; it then returns interrupted(). The forms without one cannot
// fail.

inline constexpr double kFlowEpsilon = 1e-9;

struct FlowEdge {
  Pos source;
  Pos target;
  double flow;
  // Per unit (0.0 for max_flow): the cost of the edges source -> target that carry the flow,
  // averaged by their flow when they differ, so flow x cost is what the pair cost.
  double cost;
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
Result<std::optional<FlowResult>> max_flow(const GraphSnapshot& g, NodeId source, NodeId sink, Interrupt* interrupt);

// `costs` holds one cost per out-slot of `g` (empty: every cost 0.0). Parallel edges are separate
// arcs: the cheaper is filled first.
std::optional<FlowResult> min_cost_max_flow(const GraphSnapshot& g, NodeId source, NodeId sink,
                                            std::span<const double> costs);
Result<std::optional<FlowResult>> min_cost_max_flow(const GraphSnapshot& g, NodeId source, NodeId sink,
                                                    std::span<const double> costs, Interrupt* interrupt);

}  // namespace tessarn::algo
