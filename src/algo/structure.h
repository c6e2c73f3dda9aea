#pragma once
// Structure of the enumerated nodes taken as an undirected simple graph (direction, parallel and
// opposite edges collapse; a self-loop makes a node its own neighbour): articulation points and
// bridges by Tarjan's depth-first search with discovery times and low values, and the k-core
// decomposition by peeling nodes of least remaining degree. Neighbours are visited in ascending
// position, so the outputs are reproducible.

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Each algorithm also comes with a trailing Interrupt* (nullptr: never stops) that it polls at least
// every few thousand nodes or edges; it then returns interrupted(). The forms without one cannot
// fail.

// Cut vertices, ascending by position.
std::vector<Pos> articulation_points(const GraphSnapshot& g);
Result<std::vector<Pos>> articulation_points(const GraphSnapshot& g, Interrupt* interrupt);

// Cut edges as (smaller position, larger position), in the order the search finds them.
std::vector<std::pair<Pos, Pos>> bridges(const GraphSnapshot& g);
Result<std::vector<std::pair<Pos, Pos>>> bridges(const GraphSnapshot& g, Interrupt* interrupt);

struct KCoreResult {
  std::vector<uint64_t> core_numbers;  // per enumerated position
  uint64_t max_core = 0;

  // Positions whose core number is at least k, ascending.
  std::vector<Pos> k_core(uint64_t k) const;
};

KCoreResult kcore_decomposition(const GraphSnapshot& g);
Result<KCoreResult> kcore_decomposition(const GraphSnapshot& g, Interrupt* interrupt);

}  // namespace tessarn::algo
