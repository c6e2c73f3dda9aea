#pragma once
// Node importance over a GraphSnapshot's outgoing edges, ignoring weights: degree, closeness,
// betweenness (Brandes) and PageRank. Results have one entry per enumerated position.
//
// The long ones poll an Interrupt (nullptr: never stops) and then return interrupted(). Closeness
// and betweenness run on worker threads, so they can also fail when a worker does (out of memory).

#include <cstdint>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Edges counted from the enumerated nodes' outgoing adjacency: parallel edges count once each and
// a self-loop adds 1 to both sides. total = in + out.
struct DegreeCounts {
  std::vector<uint64_t> in;
  std::vector<uint64_t> out;
};
DegreeCounts degree_centrality(const GraphSnapshot& g);

// (in + out) / (n - 1), or 0 everywhere when n <= 1.
std::vector<double> degree_centrality_normalized(const GraphSnapshot& g);

// (r - 1) / d over the r positions a breadth-first search from the node reaches (itself included;
// positions reached only through an edge count too) at total hop distance d; 0 when r = 1 or
// d = 0, and everywhere when n < 2. With `wf_improved` multiplied by (r - 1) / (n - 1).
Result<std::vector<double>> closeness_centrality(const GraphSnapshot& g, bool wf_improved,
                                                 Interrupt* interrupt = nullptr);

// Brandes over the enumerated nodes (edges into other positions are ignored); parallel edges count
// as separate shortest paths. `normalized` multiplies by 2 / ((n - 1)(n - 2)) when n > 2; with
// n <= 2 every score is 0.
Result<std::vector<double>> betweenness_centrality(const GraphSnapshot& g, bool normalized,
                                                   Interrupt* interrupt = nullptr);

// Power iteration over the enumerated nodes (edges into other positions are dropped; a node left
// without out-edges is dangling and spreads its rank evenly). Stops after the first iteration
// whose largest change is below `tolerance`, or after `max_iterations`.
std::vector<double> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance);
Result<std::vector<double>> pagerank(const GraphSnapshot& g, double damping, uint64_t max_iterations, double tolerance,
                                     Interrupt* interrupt);

}  // namespace tessarn::algo
