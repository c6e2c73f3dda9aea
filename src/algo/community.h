#pragma once
// Community detection on the enumerated nodes, edges taken as undirected and unweighted:
// asynchronous label propagation, and the local-moving phase of the Louvain method.
//
// Both count every edge between two enumerated nodes once per direction it is seen from (parallel
// edges add up; a self-loop counts twice at its node). Results are indexed by enumerated position
// (snapshot.id(p) gives the node); community numbers are 0 .. k-1 in order of first appearance.

#include <cstdint>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Each algorithm also comes with a trailing Interrupt* (nullptr: never stops) that it polls at least
// every few thousand nodes or edges; it then returns interrupted(). The forms without one cannot
// fail.

// Label propagation: positions are visited in ascending order; a node takes the label most frequent
// among its in- and out-neighbours (the smallest label among equals) at once. Stops after a pass
// without change or after `max_iterations` passes (0 selects 10 x node count).
std::vector<uint32_t> label_propagation(const GraphSnapshot& g, uint64_t max_iterations);
Result<std::vector<uint32_t>> label_propagation(const GraphSnapshot& g, uint64_t max_iterations,
                                                Interrupt* interrupt);

struct LouvainResult {
  std::vector<uint32_t> communities;  // per enumerated position
  double modularity = 0.0;            // standard modularity of `communities` at the resolution
  uint64_t num_communities = 0;
};

// Local moving only (no aggregation): passes in position order move each node to the neighbouring
// community of largest strictly positive gain (smallest community number among equal gains) until
// a pass moves nothing.
LouvainResult louvain(const GraphSnapshot& g, double resolution);
Result<LouvainResult> louvain(const GraphSnapshot& g, double resolution, Interrupt* interrupt);

// Modularity of a partition of the enumerated positions (communities[p] < n), with the same edge
// counting as louvain: sum over communities of internal/2m - resolution * (degree sum / 2m)^2.
double modularity(const GraphSnapshot& g, const std::vector<uint32_t>& communities, double resolution);

}  // namespace tessarn::algo
