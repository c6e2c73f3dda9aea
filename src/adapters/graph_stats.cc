/*
 * Fills the summary from the snapshot's counts and a weakly connected component count.
 */
#include "adapters/graph_stats.h"

#include "algo/components.h"

namespace tessarn::adapters {

double directed_density(uint64_t nodes, uint64_t edges) {
  if (nodes < 2) return 0.0;
  // Example: 3 nodes and 4 edges give 4 / (3 · 2) ≈ 0.67.
  return static_cast<double>(edges) / static_cast<double>(nodes * (nodes - 1));
}

Result<GraphStats> graph_stats(const algo::GraphSnapshot& g, Interrupt* interrupt) {
  GraphStats stats;
  stats.nodes = g.node_count();
  stats.edges = g.edge_count();
  stats.density = directed_density(stats.nodes, stats.edges);
  TESSARN_ASSIGN_OR_RETURN(stats.components, algo::connected_component_count(g, interrupt));
  return stats;
}

}  // namespace tessarn::adapters
