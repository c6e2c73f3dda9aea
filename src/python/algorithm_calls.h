#pragma once
// The algorithm calls that `Algorithms` and the adapters share, so the same algorithm gives the
// same result whichever class offers it. Each runs one algorithm through PyAlgorithms::run on
// arguments the caller has already converted (under its own parameter names), and builds the
// Python result.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo/mst.h"
#include "algo/shortest_paths.h"
#include "algo/snapshot.h"
#include "common/ids.h"
#include "python/py_algorithms.h"

namespace tessarn::python {

namespace py = pybind11;

// --- Result builders.

// {node id: distance} over the reached positions of a single-source result.
py::dict distance_dict(const algo::GraphSnapshot& g, const algo::ShortestPathTree& t);
// (distance, [node id, ...]), or None when nothing was found; ValueError "Graph contains negative
// cycle" when the search refused one.
py::object path_tuple(const algo::GraphSnapshot& g, const algo::PathResult& r);
// The positions grouped by their number into lists of node ids, one list per number in ascending
// order (numbers are dense from 0); a position numbered algo::kNoComponent is left out.
py::list grouped_ids(const algo::GraphSnapshot& g, const std::vector<uint64_t>& numbers);
// {"edges": [(source, target, weight), ...], "total_weight": float}.
py::dict mst_dict(const algo::GraphSnapshot& g, const algo::MstResult& r);

// --- Whole calls.

py::dict pagerank_scores(const PyAlgorithms& self, double damping, uint64_t max_iterations, double tolerance);
py::dict betweenness_scores(const PyAlgorithms& self, bool normalized);
py::dict closeness_scores(const PyAlgorithms& self, bool wf_improved);
// {node id: weakly connected component number}.
py::dict component_numbers(const PyAlgorithms& self);
// [node id, ...] in a topological order, or None when the graph has a cycle.
py::object topological_order(const PyAlgorithms& self);
// {(source id, target id): distance} for every pair with a path (Floyd-Warshall).
py::dict all_pairs_distances(const PyAlgorithms& self, const std::optional<std::string>& weight);
// {"communities": {node id: number}, "modularity": float, "num_communities": int}.
py::dict louvain_communities(const PyAlgorithms& self, double resolution);
// {"max_flow": float, "flow_edges": [(source, target, flow), ...]}; ValueError "Invalid source or
// sink node" when either is not usable.
py::dict max_flow_result(const PyAlgorithms& self, NodeId source, NodeId sink,
                         const std::optional<std::string>& capacity);
// {"max_flow", "total_cost", "flow_edges": [(source, target, flow, cost), ...]}; the same
// ValueError, and "Graph contains negative cycle" for a cycle of negative cost.
py::dict min_cost_flow_result(const PyAlgorithms& self, NodeId source, NodeId sink,
                              const std::optional<std::string>& capacity, const std::optional<std::string>& cost);
py::list articulation_point_list(const PyAlgorithms& self);
// [(node id, node id), ...].
py::list bridge_list(const PyAlgorithms& self);

}  // namespace tessarn::python
