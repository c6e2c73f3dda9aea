// `NetworkXAdapter`: a NetworkX-style view of a database (nodes, edges, degrees) and a few
// algorithms under NetworkX's names and result shapes. Conversion to and from NetworkX graph
// objects is added by networkx_conversion.cc. Every graph read goes through the cached snapshot,
// without the interpreter lock, as the algorithm calls do.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "adapters/graph_view.h"
#include "algo/components.h"
#include "algo/shortest_paths.h"
#include "python/algorithm_args.h"
#include "python/algorithm_calls.h"
#include "python/algorithm_results.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/py_adapters.h"

namespace tessarn::python {

// Reads the node and edge counts from the database itself rather than a snapshot, under its shared
// lock with the interpreter lock released, so a closed database raises as other calls do. Here
// __repr__, number_of_nodes and number_of_edges use it, each call reading the counts afresh.
std::pair<uint64_t, uint64_t> graph_size(const PyAlgorithms& graph) {
  const TessarnDB& db = *graph.database->db;
  return call_without_gil(*graph.database, [&] { return std::pair(db.node_count(), db.edge_count()); });
}

namespace {

using algo::GraphSnapshot;
using algo::Pos;

// Shared by path_between for the targeted forms of shortest_path and shortest_path_length, raised
// as ValueError.
constexpr const char* kNoPath = "No path found";

// The snapshot's answer to one question about the graph, computed without the interpreter lock.
template <typename Fn>
auto ask(const PyNetworkXAdapter& self, Fn&& fn) {
  // run's callback receives the snapshot and an Interrupt, which these quick questions ignore;
  // fn's plain value is wrapped in a Result, the form the callback returns. The snapshot comes
  // back with the answer because answers given as positions need it to turn them into node ids, as
  // nodes and edges do with id_object.
  auto [g, answer] = self.graph.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt*) {
    return Result<decltype(fn(graph))>(fn(graph));
  });
  return std::pair(std::move(g), std::move(answer));
}

// The target form of shortest_path / shortest_path_length: the path found, or ValueError.
std::pair<PyAlgorithms::Snapshot, algo::PathResult> path_between(const PyNetworkXAdapter& self, NodeId source,
                                                                 NodeId target,
                                                                 const std::optional<std::string>& weight) {
  // The weight property name, or nullopt, goes to run along with the Dijkstra search between the
  // two nodes, which is given the call's interrupt.
  auto result = self.graph.run(weight, [&](const GraphSnapshot& snapshot, Interrupt* interrupt) {
    return algo::dijkstra_path(snapshot, source, target, interrupt);
  });
  // The negative-cycle test comes first, so a search that met one reports that even when no path
  // was found; an unreachable target, such as asking for a path from 1 to 5 when 1 has no outgoing
  // edges, raises "No path found".
  if (result.second.negative_cycle) throw py::value_error("Graph contains negative cycle");
  if (!result.second.found) throw py::value_error(kNoPath);
  return result;
}

// The all-targets form: the single-source tree, refusing a reachable negative cycle.
std::pair<PyAlgorithms::Snapshot, algo::DijkstraResult> tree_from(const PyNetworkXAdapter& self, NodeId source,
                                                                  const std::optional<std::string>& weight) {
  // Unlike path_between there is no found check: nodes the tree does not reach are left for the
  // callers, which read the reached flags or hand the tree to distance_dict.
  auto result = self.graph.run(weight, [&](const GraphSnapshot& snapshot, Interrupt* interrupt) {
    return algo::dijkstra(snapshot, source, interrupt);
  });
  if (result.second.negative_cycle) throw py::value_error("Graph contains negative cycle");
  return result;
}

constexpr const char* kClassDoc =
    "NetworkX-compatible adapter for Tessarn.\n\n"
    "Provides a view of a Tessarn graph that can be used with NetworkX\n"
    "algorithms or converted to a NetworkX graph.\n\n"
    "Usage:\n"
    "    import tessarn\n"
    "    import networkx as nx\n\n"
    "    db = tessarn.TessarnDB()\n"
    "    # ... add nodes and edges ...\n"
    "    nx_adapter = db.as_networkx()\n"
    "    G = nx_adapter.to_networkx()\n"
    "    pr = nx.pagerank(G)\n\n"
    "    # Or use Tessarn's own algorithms directly:\n"
    "    pr = nx_adapter.pagerank()";

constexpr const char* kAsNetworkxDoc =
    "as_networkx(self, directed=True)\n--\n\n"
    "Get a NetworkX-compatible view of the graph.\n\n"
    "Args:\n"
    "    directed: Whether to treat as directed (default: True)\n\n"
    "Returns:\n"
    "    NetworkXAdapter that can be used with NetworkX algorithms\n"
    "    or converted to a NetworkX graph with to_networkx().\n\n"
    "Example:\n"
    "    nx_adapter = db.as_networkx()\n"
    "    G = nx_adapter.to_networkx()  # Convert to NetworkX graph\n"
    "    pr = nx_adapter.pagerank()    # Use native Tessarn algorithms";

}  // namespace

void init_networkx_adapter(py::module_& m) {
  py::class_<PyNetworkXAdapter> cls(m, "NetworkXAdapter", kClassDoc);
  cls.def(
      "__repr__",
      [](const PyNetworkXAdapter& self) {
        // Counts come from graph_size, so repr does not go through the snapshot.
        auto [nodes, edges] = graph_size(self.graph);
        return "NetworkXAdapter(directed=" + std::string(self.directed ? "true" : "false") +
               ", nodes=" + std::to_string(nodes) + ", edges=" + std::to_string(edges) + ")";
      },
      "__repr__(self)\n--\n\n");

  cls.def_property_readonly(
      "number_of_nodes", [](const PyNetworkXAdapter& self) { return graph_size(self.graph).first; },
      "Get number of nodes.");
  cls.def_property_readonly(
      "number_of_edges", [](const PyNetworkXAdapter& self) { return graph_size(self.graph).second; },
      "Get number of edges.");
  // Only the stored flag; the methods below do not consult it, so neighbors lists out-neighbours
  // and degree sums both directions either way.
  cls.def_property_readonly(
      "is_directed", [](const PyNetworkXAdapter& self) { return self.directed; }, "Check if graph is directed.");

  cls.def(
      "nodes",
      [](const PyNetworkXAdapter& self) {
        // Positions run from 0 to count-1 in the snapshot; each is mapped to its node id, so a
        // graph of three nodes yields a three-element list of ids.
        auto [g, count] = ask(self, [](const GraphSnapshot& graph) { return graph.node_count(); });
        py::list list = new_list(count);
        for (Pos p = 0; p < count; ++p) set_item(list, p, id_object(*g, p));
        return list;
      },
      "nodes(self)\n--\n\nGet list of all node IDs.");

  cls.def(
      "edges",
      [](const PyNetworkXAdapter& self) {
        // edge_list gives position pairs; both ends of each pair are mapped through the same
        // snapshot g, so the tuples hold node ids.
        auto [g, pairs] = ask(self, [](const GraphSnapshot& graph) { return adapters::edge_list(graph); });
        py::list list = new_list(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
          set_item(list, i, py::make_tuple(id_object(*g, pairs[i].first), id_object(*g, pairs[i].second)));
        }
        return list;
      },
      "edges(self)\n--\n\nGet list of all edges as (source, target) tuples.");

  cls.def(
      "neighbors",
      [](const PyNetworkXAdapter& self, py::handle node_obj) {
        // The id is converted, and a bad argument raised, before any snapshot work starts.
        NodeId node(id_from_py(node_obj, "node_id"));
        auto [g, neighbours] = ask(self, [&](const GraphSnapshot& graph) { return adapters::out_neighbours(graph, node); });
        return id_list(*g, neighbours.data(), neighbours.size());
      },
      py::arg("node_id"), "neighbors(self, node_id)\n--\n\nGet neighbors of a node.");

  cls.def(
      "in_degree",
      [](const PyNetworkXAdapter& self, py::handle node_obj) {
        NodeId node(id_from_py(node_obj, "node_id"));
        // Only the answer is returned; the snapshot half of the pair is dropped since a degree
        // needs no id mapping.
        return ask(self, [&](const GraphSnapshot& graph) { return adapters::in_degree(graph, node); }).second;
      },
      py::arg("node_id"), "in_degree(self, node_id)\n--\n\nGet in-degree of a node.");

  cls.def(
      "out_degree",
      [](const PyNetworkXAdapter& self, py::handle node_obj) {
        NodeId node(id_from_py(node_obj, "node_id"));
        return ask(self, [&](const GraphSnapshot& graph) { return adapters::out_degree(graph, node); }).second;
      },
      py::arg("node_id"), "out_degree(self, node_id)\n--\n\nGet out-degree of a node.");

  // In + out whatever the flag: an undirected graph's degree counts the edges at the node in
  // either direction, which is the same number.
  cls.def(
      "degree",
      [](const PyNetworkXAdapter& self, py::handle node_obj) {
        NodeId node(id_from_py(node_obj, "node_id"));
        return ask(self, [&](const GraphSnapshot& graph) { return adapters::degree(graph, node); }).second;
      },
      py::arg("node_id"),
      "degree(self, node_id)\n--\n\nGet degree of a node (in + out for directed, total for undirected).");

  cls.def(
      "has_edge",
      [](const PyNetworkXAdapter& self, py::handle source_obj, py::handle target_obj) {
        NodeId source(id_from_py(source_obj, "source"));
        NodeId target(id_from_py(target_obj, "target"));
        return ask(self, [&](const GraphSnapshot& graph) { return adapters::has_edge(graph, source, target); }).second;
      },
      py::arg("source"), py::arg("target"), "has_edge(self, source, target)\n--\n\nCheck if an edge exists.");

  cls.def(
      "has_node",
      [](const PyNetworkXAdapter& self, py::handle node_obj) {
        NodeId node(id_from_py(node_obj, "node_id"));
        return ask(self, [&](const GraphSnapshot& graph) { return adapters::has_node(graph, node); }).second;
      },
      py::arg("node_id"), "has_node(self, node_id)\n--\n\nCheck if a node exists.");

  cls.def(
      "pagerank",
      [](const PyNetworkXAdapter& self, py::handle alpha_obj, py::handle max_iter_obj, py::handle tol_obj) {
        // Arguments are checked before the algorithm runs: alpha through fraction_from_py,
        // max_iter through the same unsigned reader as node ids, and tol through positive_from_py;
        // each error names the argument as given.
        double alpha = fraction_from_py(alpha_obj, "alpha");
        uint64_t max_iter = id_from_py(max_iter_obj, "max_iter");
        double tol = positive_from_py(tol_obj, "tol");
        return pagerank_scores(self.graph, alpha, max_iter, tol);
      },
      py::arg("alpha") = 0.85, py::arg("max_iter") = 100, py::arg("tol") = 1e-6,
      "pagerank(self, alpha=0.85, max_iter=100, tol=1e-06)\n--\n\nCompute PageRank (NetworkX-compatible).");

  cls.def(
      "betweenness_centrality",
      [](const PyNetworkXAdapter& self, py::handle normalized_obj) {
        return betweenness_scores(self.graph, bool_from_py(normalized_obj, "normalized"));
      },
      py::arg("normalized") = true,
      "betweenness_centrality(self, normalized=True)\n--\n\nCompute betweenness centrality (NetworkX-compatible).");

  cls.def(
      "closeness_centrality",
      [](const PyNetworkXAdapter& self, py::handle wf_obj) {
        return closeness_scores(self.graph, bool_from_py(wf_obj, "wf_improved"));
      },
      py::arg("wf_improved") = false,
      "closeness_centrality(self, wf_improved=False)\n--\n\nCompute closeness centrality (NetworkX-compatible).");

  cls.def(
      "connected_components",
      [](const PyNetworkXAdapter& self) {
        // Unlike ask, this callback passes the interrupt on, so a long component search can be
        // stopped; grouped_ids then turns the per-node result into groups of ids through the
        // snapshot.
        auto [g, component] = self.graph.run(std::nullopt, [](const GraphSnapshot& graph, Interrupt* interrupt) {
          return algo::connected_components(graph, interrupt);
        });
        return grouped_ids(*g, component);
      },
      "connected_components(self)\n--\n\nFind connected components (NetworkX-compatible).");

  cls.def(
      "shortest_path",
      [](const PyNetworkXAdapter& self, py::handle source_obj, py::handle target_obj,
         py::handle weight_obj) -> py::object {
        NodeId source(id_from_py(source_obj, "source"));
        std::optional<uint64_t> target = optional_id_from_py(target_obj, "target");
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        // With a target the result is one list of ids; without one, a dict from each reached node
        // to its path.
        if (target) {
          auto [g, path] = path_between(self, source, NodeId(*target), weight);
          return id_list(*g, path.path);
        }
        auto [g, tree] = tree_from(self, source, weight);
        size_t reached = 0;
        // reached holds one flag byte per position, summed here to presize the dict; flags 1, 0, 1
        // give 2 entries.
        for (uint8_t r : tree.reached) reached += r;
        py::dict paths = new_dict(reached);
        for (Pos p = 0; p < tree.reached.size(); ++p) {
          if (!tree.reached[p]) continue;
          // A reached node whose path_to yields nothing is left out of the dict rather than
          // raising.
          if (std::optional<std::vector<Pos>> path = tree.path_to(p)) put(paths, id_object(*g, p), id_list(*g, *path));
        }
        return paths;
      },
      py::arg("source"), py::arg("target") = py::none(), py::arg("weight") = py::none(),
      "shortest_path(self, source, target=None, weight=None)\n--\n\n"
      "Compute shortest path using Dijkstra (NetworkX-compatible).");

  cls.def(
      "shortest_path_length",
      [](const PyNetworkXAdapter& self, py::handle source_obj, py::handle target_obj,
         py::handle weight_obj) -> py::object {
        NodeId source(id_from_py(source_obj, "source"));
        std::optional<uint64_t> target = optional_id_from_py(target_obj, "target");
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        if (target) {
          // Only the distance of the found path is kept, as a Python float; failures have already
          // raised in path_between.
          return float_object(path_between(self, source, NodeId(*target), weight).second.distance);
        }
        // All-targets length: distance_dict builds the per-node distances from the tree and the
        // snapshot.
        auto [g, tree] = tree_from(self, source, weight);
        return distance_dict(*g, tree);
      },
      py::arg("source"), py::arg("target") = py::none(), py::arg("weight") = py::none(),
      "shortest_path_length(self, source, target=None, weight=None)\n--\n\n"
      "Compute shortest path length (NetworkX-compatible).");

  // TessarnDB was registered by init_database, which module.cc calls before this, so the class
  // object is fetched from the module and extended with as_networkx.
  auto database = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  database.def(
      "as_networkx",
      [](py::object self, py::handle directed_obj) {
        const PyTessarnDB& db = db_of(self.ptr());
        bool directed = bool_from_py(directed_obj, "directed");
        // The empty call takes the database's shared lock only so that a closed database is
        // refused ("Database is closed") before an adapter is made.
        call_without_gil(db, [] {});  // refuses a closed database, as `algorithms` does
        // The adapter pairs the Python database object with its PyTessarnDB and the directed flag;
        // no snapshot is built here.
        return PyNetworkXAdapter{PyAlgorithms{self, &db}, directed};
      },
      py::arg("directed") = true, kAsNetworkxDoc);
}

}  // namespace tessarn::python
