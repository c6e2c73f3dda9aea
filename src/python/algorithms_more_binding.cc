// The `Algorithms` methods for communities, spanning trees, flows and structure. Like the rest of
// the class, each converts its arguments, runs its algorithm on the cached snapshot through
// PyAlgorithms::run (without the interpreter lock, stopped by Ctrl-C), and builds the Python
// result afterwards.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/mst.h"
#include "algo/structure.h"
#include "python/algorithm_args.h"
#include "python/algorithm_calls.h"
#include "python/algorithm_results.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/py_algorithms.h"

namespace tessarn::python {

using algo::GraphSnapshot;
using algo::Pos;

namespace {
// Shared by `max_flow` and `min_cost_max_flow`, which raise it when the algorithm returns no
// result.
constexpr const char* kInvalidEndpoints = "Invalid source or sink node";
}  // namespace

// Each MST edge becomes `(source id, target id, weight)` in the algorithm's edge order.
// `total_weight` comes from the result, not from summing here.
py::dict mst_dict(const GraphSnapshot& g, const algo::MstResult& r) {
  py::list edges = new_list(r.edges.size());
  for (size_t i = 0; i < r.edges.size(); ++i) {
    const algo::MstEdge& e = r.edges[i];
    set_item(edges, i, py::make_tuple(id_object(g, e.source), id_object(g, e.target), float_object(e.weight)));
  }
  py::dict result = new_dict(2);
  result["edges"] = edges;
  result["total_weight"] = float_object(r.total_weight);
  return result;
}

py::dict louvain_communities(const PyAlgorithms& self, double resolution) {
  auto [g, r] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::louvain(graph, resolution, interrupt);
  });
  py::dict result = new_dict(3);
  // `communities` maps each snapshot position's id to its community number. `num_communities` and
  // `modularity` are copied from the result as they are.
  result["communities"] = number_dict(*g, r.communities);
  result["modularity"] = float_object(r.modularity);
  result["num_communities"] = count_object(r.num_communities);
  return result;
}

// `capacity` is the property `run` uses as edge weights. The algorithm returns an empty optional
// for unusable endpoints, which raises ValueError after the run.
py::dict max_flow_result(const PyAlgorithms& self, NodeId source, NodeId sink,
                         const std::optional<std::string>& capacity) {
  auto [g, r] = self.run(capacity, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::max_flow(graph, source, sink, interrupt);
  });
  if (!r) throw py::value_error(kInvalidEndpoints);
  py::list edges = new_list(r->flow_edges.size());
  for (size_t i = 0; i < r->flow_edges.size(); ++i) {
    const algo::FlowEdge& e = r->flow_edges[i];
    set_item(edges, i, py::make_tuple(id_object(*g, e.source), id_object(*g, e.target), float_object(e.flow)));
  }
  py::dict result = new_dict(2);
  result["max_flow"] = float_object(r->max_flow);
  result["flow_edges"] = edges;
  return result;
}

py::dict min_cost_flow_result(const PyAlgorithms& self, NodeId source, NodeId sink,
                              const std::optional<std::string>& capacity, const std::optional<std::string>& cost) {
  auto [g, r] = self.run(
      capacity, [&](const GraphSnapshot& graph, Interrupt* interrupt) -> Result<std::optional<algo::FlowResult>> {
        // Without a cost property, `costs` stays empty and is passed to the algorithm as is.
        std::vector<double> costs;
        if (cost) {
          // Costs are read from the same snapshot the flow runs on, with 0.0 for edges that lack
          // the property. A failure returns its error `Result` from the callable, and no flow is
          // computed.
          TESSARN_ASSIGN_OR_RETURN(costs, self.edge_numbers(graph, *cost, 0.0));
        }
        return algo::min_cost_max_flow(graph, source, sink, costs, interrupt);
      });
  if (!r) throw py::value_error(kInvalidEndpoints);
  // The endpoint check comes first, so an invalid source or sink is reported even where costs
  // would form a negative cycle.
  if (r->negative_cycle) throw py::value_error("Graph contains negative cycle");
  py::list edges = new_list(r->flow_edges.size());
  for (size_t i = 0; i < r->flow_edges.size(); ++i) {
    const algo::FlowEdge& e = r->flow_edges[i];
    set_item(edges, i,
             py::make_tuple(id_object(*g, e.source), id_object(*g, e.target), float_object(e.flow),
                            float_object(e.cost)));
  }
  py::dict result = new_dict(3);
  result["max_flow"] = float_object(r->max_flow);
  result["total_cost"] = float_object(r->total_cost);
  result["flow_edges"] = edges;
  return result;
}

py::list articulation_point_list(const PyAlgorithms& self) {
  auto [g, points] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::articulation_points(graph, interrupt);
  });
  return id_list(*g, points);
}

py::list bridge_list(const PyAlgorithms& self) {
  auto [g, found] =
      self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::bridges(graph, interrupt); });
  // Each bridge is a pair of positions, turned into a tuple of two node ids.
  py::list list = new_list(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    set_item(list, i, py::make_tuple(id_object(*g, found[i].first), id_object(*g, found[i].second)));
  return list;
}

// Looks up the Algorithms class registered by `init_algorithms`, so that function must have run on
// `m` first.
void init_algorithms_more(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<PyAlgorithms>>(m.attr("Algorithms"));

  cls.def(
      "label_propagation",
      [](const PyAlgorithms& self, py::object max_iterations_obj) {
        // The iteration count uses the unsigned 64-bit id conversion, so a negative value raises
        // before the run.
        uint64_t max_iterations = id_from_py(max_iterations_obj, "max_iterations");
        auto [g, labels] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::label_propagation(graph, max_iterations, interrupt); });
        return number_dict(*g, labels);
      },
      py::arg("max_iterations") = 100,
      "label_propagation(self, max_iterations=100)\n--\n\nDetect communities using Label Propagation.\n\n"
      "Args:\n    max_iterations: Maximum number of passes (default: 100; 0 means 10 x node count)\n\n"
      "Returns:\n    Dict mapping node ID to community number");

  cls.def(
      "louvain",
      [](const PyAlgorithms& self, py::object resolution_obj) {
        // `resolution` is converted by `finite_from_py` before the run and passed unchanged to
        // `louvain`.
        return louvain_communities(self, finite_from_py(resolution_obj, "resolution"));
      },
      py::arg("resolution") = 1.0,
      "louvain(self, resolution=1.0)\n--\n\nDetect communities using Louvain algorithm.\n\n"
      "Args:\n    resolution: Resolution parameter (default: 1.0)\n\n"
      "Returns:\n    Dict with 'communities' (node ID -> community number), 'modularity' and "
      "'num_communities'");

  cls.def(
      "kruskal",
      [](const PyAlgorithms& self, py::object weight_obj) {
        auto weight = property_name_from_py(weight_obj, "weight");
        // `kruskal` takes no interrupt and returns its result directly, so the callable states its
        // `Result` return type to convert it.
        auto [g, r] =
            self.run(weight, [&](const GraphSnapshot& graph, Interrupt*) -> Result<algo::MstResult> { return algo::kruskal(graph); });
        return mst_dict(*g, r);
      },
      py::arg("weight") = py::none(),
      "kruskal(self, weight=None)\n--\n\nCompute MST using Kruskal's algorithm.\n\n"
      "Args:\n    weight: Edge property holding the weight (default: None, every edge weighs 1.0)\n\n"
      "Returns:\n    Dict with 'edges' (list of (source, target, weight)) and 'total_weight'");

  cls.def(
      "prim",
      [](const PyAlgorithms& self, py::object weight_obj, py::object start_obj) {
        auto weight = property_name_from_py(weight_obj, "weight");
        std::optional<NodeId> start;
        // None leaves `start` empty, and `prim` then chooses its own starting node.
        if (auto id = optional_id_from_py(start_obj, "start")) start = NodeId(*id);
        auto [g, r] =
            self.run(weight, [&](const GraphSnapshot& graph, Interrupt*) -> Result<algo::MstResult> { return algo::prim(graph, start); });
        return mst_dict(*g, r);
      },
      py::arg("weight") = py::none(), py::arg("start") = py::none(),
      "prim(self, weight=None, start=None)\n--\n\nCompute MST using Prim's algorithm.\n\n"
      "Args:\n    weight: Edge property holding the weight (default: None, every edge weighs 1.0)\n"
      "    start: Starting node ID (default: None, the lowest node ID)\n\n"
      "Returns:\n    Dict with 'edges' (list of (source, target, weight)) and 'total_weight'");

  cls.def(
      "max_flow",
      [](const PyAlgorithms& self, py::object source_obj, py::object sink_obj, py::object capacity_obj) {
        NodeId source(id_from_py(source_obj, "source"));
        NodeId sink(id_from_py(sink_obj, "sink"));
        // The capacity name is converted after both endpoints, so an invalid endpoint id raises
        // first.
        return max_flow_result(self, source, sink, property_name_from_py(capacity_obj, "capacity"));
      },
      py::arg("source"), py::arg("sink"), py::arg("capacity") = py::none(),
      "max_flow(self, source, sink, capacity=None)\n--\n\nCompute maximum flow using Edmonds-Karp.\n\n"
      "Args:\n    source: Source node ID\n    sink: Sink node ID\n"
      "    capacity: Edge property holding the capacity (default: None, every edge has 1.0)\n\n"
      "Returns:\n    Dict with 'max_flow' and 'flow_edges' (list of (source, target, flow))");

  cls.def(
      "min_cost_max_flow",
      [](const PyAlgorithms& self, py::object source_obj, py::object sink_obj, py::object capacity_obj,
         py::object cost_obj) {
        NodeId source(id_from_py(source_obj, "source"));
        NodeId sink(id_from_py(sink_obj, "sink"));
        auto capacity = property_name_from_py(capacity_obj, "capacity");
        auto cost = property_name_from_py(cost_obj, "cost");
        // Both property names are converted here. Only `capacity` reaches `run` as the edge
        // weights, and `cost` is read inside the callable.
        return min_cost_flow_result(self, source, sink, capacity, cost);
      },
      py::arg("source"), py::arg("sink"), py::arg("capacity") = py::none(), py::arg("cost") = py::none(),
      "min_cost_max_flow(self, source, sink, capacity=None, cost=None)\n--\n\n"
      "Compute minimum cost maximum flow.\n\n"
      "Args:\n    source: Source node ID\n    sink: Sink node ID\n"
      "    capacity: Edge property holding the capacity (default: None, every edge has 1.0)\n"
      "    cost: Edge property holding the cost per unit (default: None, every edge costs 0.0)\n\n"
      "Returns:\n    Dict with 'max_flow', 'total_cost' and 'flow_edges' (list of (source, target, flow, "
      "cost))");

  cls.def(
      "articulation_points",
      [](const PyAlgorithms& self) { return articulation_point_list(self); },
      "articulation_points(self)\n--\n\nFind articulation points (cut vertices).\n\n"
      "Returns:\n    List of node IDs");

  cls.def(
      "bridges",
      [](const PyAlgorithms& self) { return bridge_list(self); },
      "bridges(self)\n--\n\nFind bridges (cut edges).\n\n"
      "Returns:\n    List of (node ID, node ID) tuples");

  cls.def(
      "kcore",
      [](const PyAlgorithms& self, py::object k_obj) -> py::object {
        // With `k` given, only the ids from `k_core(k)` are returned. Without it, the core number
        // of every node is returned.
        std::optional<uint64_t> k = optional_id_from_py(k_obj, "k");
        auto [g, r] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::kcore_decomposition(graph, interrupt); });
        if (k) return id_list(*g, r.k_core(*k));
        py::dict result = number_dict(*g, r.core_numbers);
        // `max_core` is stored in the same dict as the node ids, so that dict mixes integer keys
        // with this one string key.
        result["max_core"] = count_object(r.max_core);
        return result;
      },
      py::arg("k") = py::none(),
      "kcore(self, k=None)\n--\n\nCompute k-core decomposition.\n\n"
      "Args:\n    k: Core order (default: None)\n\n"
      "Returns:\n    Without k: dict mapping node ID to core number, plus 'max_core'; with k: list of the "
      "node IDs whose core number is at least k");
}

}  // namespace tessarn::python
