#pragma once
// The Python objects behind `NetworkXAdapter` and `VantorAdapter`. Each reaches its database the
// way `Algorithms` does (a PyAlgorithms: the Python database object for its lock, and the cached
// snapshot of the visible graph), so every adapter call reads the graph as an algorithm call does.

#include "python/py_algorithms.h"

namespace tessarn::python {

struct PyNetworkXAdapter {
  PyAlgorithms graph;
  // Fixed when the adapter is made: whether the graph is presented as directed. Only is_directed,
  // the repr and to_networkx consult it; every other method reads the stored edges as directed.
  bool directed = true;
};

struct PyVantorAdapter {
  PyAlgorithms graph;
};

// The node and edge counts of the adapter's database ("Database is closed" when it is closed).
std::pair<uint64_t, uint64_t> graph_size(const PyAlgorithms& graph);

}  // namespace tessarn::python
