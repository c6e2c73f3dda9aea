#pragma once
// The summary an operations-research API gives of a graph: its size, its density as a directed
// graph, and its number of weakly connected components.

#include <cstdint>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::adapters {

struct GraphStats {
  uint64_t nodes = 0;
  uint64_t edges = 0;
  double density = 0.0;
  uint64_t components = 0;
};

// edges / (nodes * (nodes - 1)), with no factor 2: each ordered pair may hold an edge. 0 below two
// nodes. Parallel edges and self-loops count, so a multigraph can exceed 1.
double directed_density(uint64_t nodes, uint64_t edges);

// Nodes are the enumerated nodes, edges every edge of the snapshot.
Result<GraphStats> graph_stats(const algo::GraphSnapshot& g, Interrupt* interrupt);

}  // namespace tessarn::adapters
