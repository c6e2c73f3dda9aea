// `VantorAdapter`: the graph algorithms under the names, parameters and result shapes of an
// operations-research library: one shortest-path and one spanning-tree entry point choosing the
// algorithm by a `method` text, flows, components as node -> number maps, and graph statistics.
// Where a method does what an `Algorithms` method does, both run the same shared call.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "adapters/graph_stats.h"
#include "adapters/method_choice.h"
#include "algo/components.h"
#include "python/algorithm_args.h"
#include "python/algorithm_calls.h"
#include "python/algorithm_results.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/py_adapters.h"

namespace tessarn::python {
namespace {

using algo::GraphSnapshot;
using algo::Pos;

constexpr const char* kClassDoc =
    "Vantor-compatible adapter for Tessarn.\n\n"
    "Provides Operations Research style graph algorithms with a Vantor-compatible API.\n\n"
    "Usage:\n"
    "    import tessarn\n\n"
    "    db = tessarn.TessarnDB()\n"
    "    # ... add nodes and edges ...\n"
    "    vantor = db.as_vantor()\n\n"
    "    distance, path = vantor.shortest_path(source=1, target=5)\n"
    "    flow = vantor.max_flow(source=1, sink=10)\n"
    "    mst = vantor.minimum_spanning_tree()";

constexpr const char* kAsVantorDoc =
    "as_vantor(self)\n--\n\n"
    "Get a Vantor-compatible adapter for OR-style algorithms.\n\n"
    "Returns:\n"
    "    VantorAdapter providing Operations Research style algorithms.\n\n"
    "Example:\n"
    "    vantor = db.as_vantor()\n"
    "    distance, path = vantor.shortest_path(1, 5)\n"
    "    result = vantor.max_flow(source=1, sink=10)";

// This docstring line is spliced into shortest_path, all_pairs_shortest_paths and
// minimum_spanning_tree, so the three describe `weight` identically.
constexpr const char* kWeightArg =
    "    weight: Edge property holding the weight (default: None, every edge weighs 1.0)\n";

}  // namespace

// TessarnDB is read back from the module at the end of this function, so TessarnDB must already be
// registered on `m` when it runs.
void init_vantor_adapter(py::module_& m) {
  py::class_<PyVantorAdapter> cls(m, "VantorAdapter", kClassDoc);
  cls.def(
      "__repr__",
      [](const PyVantorAdapter& self) {
        // graph_size reports a node count and an edge count for the adapter's graph, and both go
        // into the repr.
        auto [nodes, edges] = graph_size(self.graph);
        return "VantorAdapter(nodes=" + std::to_string(nodes) + ", edges=" + std::to_string(edges) + ")";
      },
      "__repr__(self)\n--\n\n");

  cls.def(
      "shortest_path",
      [](const PyVantorAdapter& self, py::handle source_obj, py::handle target_obj, py::handle weight_obj,
         py::handle method_obj) {
        // Every argument is converted, and the method name is checked, before the graph is
        // touched. Bad input therefore raises without running any algorithm.
        NodeId source(id_from_py(source_obj, "source"));
        NodeId target(id_from_py(target_obj, "target"));
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        std::string_view name = str_from_py(method_obj, "method");
        // An unrecognised name yields nullopt. The error then repeats the rejected text and lists
        // the accepted names.
        std::optional<adapters::ShortestPathMethod> method = adapters::shortest_path_method(name);
        if (!method) {
          throw py::value_error("Unknown method: " + std::string(name) +
                                ". Use 'dijkstra', 'bellman_ford', or 'astar'");
        }
        // run takes the optional weight property and a callback that receives the snapshot and an
        // interrupt. It returns a pair: a graph handle and the callback's result. The handle is
        // passed on with the path so that path_tuple can build the Python result from both.
        auto [g, path] = self.graph.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
          return adapters::shortest_path(graph, source, target, *method, interrupt);
        });
        return path_tuple(*g, path);
      },
      py::arg("source"), py::arg("target"), py::arg("weight") = py::none(), py::arg("method") = "dijkstra",
      (std::string("shortest_path(self, source, target, weight=None, method='dijkstra')\n--\n\n"
                   "Compute shortest path between two nodes.\n\n"
                   "Args:\n    source: Source node ID\n    target: Target node ID\n") +
       kWeightArg +
       "    method: 'dijkstra' (default), 'bellman_ford' or 'astar'\n\n"
       "Returns:\n    Tuple (distance, path) or None if no path exists")
          .c_str());

  cls.def(
      "all_pairs_shortest_paths",
      [](const PyVantorAdapter& self, py::handle weight_obj) {
        // The weight name goes straight to the shared all_pairs_distances call. A None weight
        // reaches it as an empty optional.
        return all_pairs_distances(self.graph, property_name_from_py(weight_obj, "weight"));
      },
      py::arg("weight") = py::none(),
      (std::string("all_pairs_shortest_paths(self, weight=None)\n--\n\n"
                   "Compute all-pairs shortest paths.\n\nArgs:\n") +
       kWeightArg + "\nReturns:\n    Dict mapping (source ID, target ID) to distance, for every pair with a path")
          .c_str());

  cls.def(
      "max_flow",
      [](const PyVantorAdapter& self, py::handle source_obj, py::handle sink_obj, py::handle capacity_obj) {
        // Source and sink go through the same ID converter as node IDs everywhere else in this
        // adapter. When capacity is None, every edge counts as capacity 1.0, according to the
        // docstring.
        NodeId source(id_from_py(source_obj, "source"));
        NodeId sink(id_from_py(sink_obj, "sink"));
        return max_flow_result(self.graph, source, sink, property_name_from_py(capacity_obj, "capacity"));
      },
      py::arg("source"), py::arg("sink"), py::arg("capacity") = py::none(),
      "max_flow(self, source, sink, capacity=None)\n--\n\n"
      "Compute maximum flow in a network.\n\n"
      "Uses the Edmonds-Karp algorithm (BFS-based Ford-Fulkerson).\n\n"
      "Args:\n    source: Source node ID\n    sink: Sink node ID\n"
      "    capacity: Edge property holding the capacity (default: None, every edge has 1.0)\n\n"
      "Returns:\n    Dict with 'max_flow' and 'flow_edges' (list of (source, target, flow))");

  cls.def(
      "min_cost_max_flow",
      [](const PyVantorAdapter& self, py::handle source_obj, py::handle sink_obj, py::handle capacity_obj,
         py::handle cost_obj) {
        NodeId source(id_from_py(source_obj, "source"));
        NodeId sink(id_from_py(sink_obj, "sink"));
        // Capacity is converted before cost, so when both are malformed the error names capacity.
        auto capacity = property_name_from_py(capacity_obj, "capacity");
        auto cost = property_name_from_py(cost_obj, "cost");
        return min_cost_flow_result(self.graph, source, sink, capacity, cost);
      },
      py::arg("source"), py::arg("sink"), py::arg("capacity") = py::none(), py::arg("cost") = py::none(),
      "min_cost_max_flow(self, source, sink, capacity=None, cost=None)\n--\n\n"
      "Compute minimum cost maximum flow.\n\n"
      "Args:\n    source: Source node ID\n    sink: Sink node ID\n"
      "    capacity: Edge property holding the capacity (default: None, every edge has 1.0)\n"
      "    cost: Edge property holding the cost per unit (default: None, every edge costs 0.0)\n\n"
      "Returns:\n    Dict with 'max_flow', 'total_cost' and 'flow_edges' (list of (source, target, flow, cost))");

  cls.def(
      "minimum_spanning_tree",
      [](const PyVantorAdapter& self, py::handle weight_obj, py::handle method_obj) {
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        std::string_view name = str_from_py(method_obj, "method");
        std::optional<adapters::SpanningTreeMethod> method = adapters::spanning_tree_method(name);
        // As with shortest_path, an unknown name raises a ValueError listing the two accepted
        // names before any work on the graph.
        if (!method) throw py::value_error("Unknown method: " + std::string(name) + ". Use 'kruskal' or 'prim'");
        // The callback ignores its Interrupt argument. Its plain MstResult is wrapped in a Result
        // so that it returns the same shape as the other callbacks given to run.
        auto [g, tree] = self.graph.run(weight, [&](const GraphSnapshot& graph, Interrupt*) {
          return Result<algo::MstResult>(adapters::spanning_tree(graph, *method));
        });
        return mst_dict(*g, tree);
      },
      py::arg("weight") = py::none(), py::arg("method") = "kruskal",
      (std::string("minimum_spanning_tree(self, weight=None, method='kruskal')\n--\n\n"
                   "Compute minimum spanning tree.\n\nArgs:\n") +
       kWeightArg +
       "    method: 'kruskal' (default) or 'prim'\n\n"
       "Returns:\n    Dict with 'edges' (list of (source, target, weight)) and 'total_weight'")
          .c_str());

  cls.def(
      "connected_components", [](const PyVantorAdapter& self) { return component_numbers(self.graph); },
      "connected_components(self)\n--\n\nFind connected components.\n\n"
      "Returns:\n    Dict mapping node ID to component number");

  cls.def(
      "strongly_connected_components",
      [](const PyVantorAdapter& self) {
        // No weight property is passed, since component membership here does not depend on
        // weights.
        auto [g, component] = self.graph.run(std::nullopt, [](const GraphSnapshot& graph, Interrupt* interrupt) {
          return algo::strongly_connected_components(graph, interrupt);
        });
        // The first pass counts positions that have a component so the dict can be created at its
        // final size. For example, components {0, kNoComponent, 0, 1} give 3 entries.
        size_t numbered = 0;
        for (uint64_t c : component) numbered += c != algo::kNoComponent;
        py::dict dict = new_dict(numbered);
        // Positions index the snapshot, and id_object turns each one back into its node ID.
        // Positions marked kNoComponent get no entry at all.
        for (Pos p = 0; p < component.size(); ++p) {
          if (component[p] != algo::kNoComponent) put(dict, id_object(*g, p), count_object(component[p]));
        }
        return dict;
      },
      "strongly_connected_components(self)\n--\n\nFind strongly connected components.\n\n"
      "Returns:\n    Dict mapping node ID to component number");

  cls.def(
      "topological_sort", [](const PyVantorAdapter& self) { return topological_order(self.graph); },
      "topological_sort(self)\n--\n\nTopological sort of the graph.\n\n"
      "Returns:\n    List of node IDs in topological order, or None if the graph has a cycle");

  cls.def(
      "pagerank",
      [](const PyVantorAdapter& self, py::handle damping_obj, py::handle max_iter_obj, py::handle tol_obj) {
        // damping must pass fraction_from_py. max_iter reuses the node-ID integer converter. tol
        // must be positive. Any of the three can raise before the shared pagerank_scores call.
        double damping = fraction_from_py(damping_obj, "damping");
        uint64_t max_iter = id_from_py(max_iter_obj, "max_iter");
        double tol = positive_from_py(tol_obj, "tol");
        return pagerank_scores(self.graph, damping, max_iter, tol);
      },
      py::arg("damping") = 0.85, py::arg("max_iter") = 100, py::arg("tol") = 1e-6,
      "pagerank(self, damping=0.85, max_iter=100, tol=1e-06)\n--\n\n"
      "Compute PageRank scores.\n\n"
      "Args:\n    damping: Damping factor (default: 0.85)\n    max_iter: Maximum iterations (default: 100)\n"
      "    tol: Convergence tolerance (default: 1e-6)\n\n"
      "Returns:\n    Dict mapping node ID to PageRank score");

  cls.def(
      "betweenness_centrality",
      [](const PyVantorAdapter& self, py::handle normalized_obj) {
        // The flag is converted with bool_from_py before the shared betweenness call, so a
        // non-bool value fails there.
        return betweenness_scores(self.graph, bool_from_py(normalized_obj, "normalized"));
      },
      py::arg("normalized") = true,
      "betweenness_centrality(self, normalized=True)\n--\n\n"
      "Compute betweenness centrality.\n\n"
      "Args:\n    normalized: Multiply by 2 / ((n - 1)(n - 2)) (default: True)\n\n"
      "Returns:\n    Dict mapping node ID to betweenness centrality");

  cls.def(
      "louvain",
      [](const PyVantorAdapter& self, py::handle resolution_obj) {
        // resolution must be a finite number; finite_from_py rejects anything else before Louvain
        // runs.
        return louvain_communities(self.graph, finite_from_py(resolution_obj, "resolution"));
      },
      py::arg("resolution") = 1.0,
      "louvain(self, resolution=1.0)\n--\n\n"
      "Detect communities using Louvain algorithm.\n\n"
      "Args:\n    resolution: Resolution parameter (default: 1.0)\n\n"
      "Returns:\n    Dict with 'communities' (node ID -> community number), 'modularity' and "
      "'num_communities'");

  cls.def(
      "articulation_points", [](const PyVantorAdapter& self) { return articulation_point_list(self.graph); },
      "articulation_points(self)\n--\n\nFind articulation points (cut vertices).\n\n"
      "Returns:\n    List of node IDs");

  cls.def(
      "bridges", [](const PyVantorAdapter& self) { return bridge_list(self.graph); },
      "bridges(self)\n--\n\nFind bridges (cut edges).\n\n"
      "Returns:\n    List of (node ID, node ID) tuples");

  cls.def(
      "graph_stats",
      [](const PyVantorAdapter& self) {
        // This is the only method here that builds its dict from a struct. The four fields map
        // one-to-one onto the four keys below, which is why the dict is pre-sized to 4.
        auto [g, stats] = self.graph.run(std::nullopt, [](const GraphSnapshot& graph, Interrupt* interrupt) {
          return adapters::graph_stats(graph, interrupt);
        });
        py::dict result = new_dict(4);
        result["nodes"] = count_object(stats.nodes);
        result["edges"] = count_object(stats.edges);
        result["density"] = float_object(stats.density);
        result["components"] = count_object(stats.components);
        return result;
      },
      "graph_stats(self)\n--\n\nGet graph statistics.\n\n"
      "Returns:\n    Dict with 'nodes', 'edges', 'density' (edges / (nodes * (nodes - 1))) and 'components'");

  auto database = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  database.def(
      "as_vantor",
      [](py::object self) {
        const PyTessarnDB& db = db_of(self.ptr());
        call_without_gil(db, [] {});  // refuses a closed database, as `algorithms` does
        // The adapter keeps `self` as a Python reference next to the pointer to its C++ side, so
        // the database object lives at least as long as the adapter.
        return PyVantorAdapter{PyAlgorithms{self, &db}};
      },
      kAsVantorDoc);
}

}  // namespace tessarn::python
