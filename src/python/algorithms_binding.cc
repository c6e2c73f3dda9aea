// `Algorithms`: one method per graph algorithm. Each method converts its arguments, runs the
// algorithm on the cached snapshot of the visible graph through PyAlgorithms::run (without the
// interpreter lock, stopped by Ctrl-C), and builds the Python result in one pass into pre-sized
// containers.

#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algo/centrality.h"
#include "algo/components.h"
#include "algo/shortest_paths.h"
#include "algo/traversal.h"
#include "python/algorithm_args.h"
#include "python/algorithm_calls.h"
#include "python/algorithm_results.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/py_algorithms.h"

namespace tessarn::python {

using algo::GraphSnapshot;
using algo::Pos;

// Presizes the dict with the number of reached positions, then stores only those positions. For
// example, `reached = {1, 0, 1}` gives two entries: the ids at positions 0 and 2, each mapped to
// its distance as a float.
py::dict distance_dict(const GraphSnapshot& g, const algo::ShortestPathTree& t) {
  size_t reached = 0;
  // `reached` holds 0 or 1 per position, so summing it counts the reached positions without a
  // branch.
  for (uint8_t r : t.reached) reached += r;
  py::dict dict = new_dict(reached);
  for (Pos p = 0; p < t.reached.size(); ++p) {
    if (t.reached[p]) put(dict, id_object(g, p), float_object(t.distance[p]));
  }
  return dict;
}

// The negative-cycle check comes before `found`, so a negative cycle raises ValueError rather than
// returning None.
py::object path_tuple(const GraphSnapshot& g, const algo::PathResult& r) {
  if (r.negative_cycle) throw py::value_error("Graph contains negative cycle");
  if (!r.found) return py::none();
  // The distance comes first and the path of node ids second, as the docstrings promise.
  return py::make_tuple(float_object(r.distance), id_list(g, r.path));
}

// Turns per-position group numbers into a list of groups, where group c is at index c. Positions
// marked `kNoComponent` belong to no group and are dropped. For example, numbers `{1, 0, 1,
// kNoComponent}` give sizes `{1, 2}` and the result `[[id0], [id1, id2]]`.
py::list grouped_ids(const GraphSnapshot& g, const std::vector<uint64_t>& numbers) {
  // Count the members of each group, then fill each pre-sized list.
  std::vector<size_t> size;
  for (uint64_t c : numbers) {
    if (c == algo::kNoComponent) continue;
    // The group count grows to the largest number seen plus one. A number with no members leaves
    // an empty list at its index.
    if (c >= size.size()) size.resize(c + 1, 0);
    ++size[c];
  }
  std::vector<py::list> groups;
  groups.reserve(size.size());
  // Each list is created at its final length because `set_item` fills slots and never appends.
  for (size_t c = 0; c < size.size(); ++c) groups.push_back(new_list(size[c]));
  // `filled[c]` is the next free slot of group c. The second pass meets exactly the members the
  // first pass counted, so every slot gets filled.
  std::vector<size_t> filled(size.size(), 0);
  for (Pos p = 0; p < numbers.size(); ++p) {
    uint64_t c = numbers[p];
    if (c == algo::kNoComponent) continue;
    set_item(groups[c], filled[c]++, id_object(g, p));
  }
  py::list result = new_list(groups.size());
  // `set_item` takes its value by value and releases it into the result, so each group's reference
  // moves into the list and none is leaked.
  for (size_t c = 0; c < groups.size(); ++c) set_item(result, c, std::move(groups[c]));
  return result;
}

// `run` hands back the snapshot it ran on along with the result. Ids are read from that same
// snapshot, so positions and ids stay matched.
py::dict component_numbers(const PyAlgorithms& self) {
  auto [g, component] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::connected_components(graph, interrupt);
  });
  return number_dict(*g, component);
}

py::object topological_order(const PyAlgorithms& self) {
  auto [g, order] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::topological_sort(graph, interrupt);
  });
  // An empty optional from `topological_sort` becomes None. The docstring ties this to a cycle.
  if (!order) return py::none();
  return id_list(*g, *order);
}

// Keys are `(source id, target id)` tuples for every pair whose distance is not +infinity. For
// example, with n = 2 and only (0, 1) unreachable, the dict gets three keys: (0, 0), (1, 0) and
// (1, 1).
py::dict all_pairs_distances(const PyAlgorithms& self, const std::optional<std::string>& weight) {
  auto [g, r] =
      self.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::floyd_warshall(graph, interrupt); });
  size_t finite = 0;
  // Counts the entries that will be stored so the dict is created at its final size.
  for (double d : r.dist) finite += d != std::numeric_limits<double>::infinity();
  py::dict dict = new_dict(finite);
  // Each id object is made once and shared by the n keys it appears in.
  std::vector<py::object> ids;
  ids.reserve(r.n);
  for (Pos p = 0; p < r.n; ++p) ids.push_back(id_object(*g, p));
  for (Pos u = 0; u < r.n; ++u) {
    for (Pos v = 0; v < r.n; ++v) {
      double d = r.at(u, v);
      if (d == std::numeric_limits<double>::infinity()) continue;
      // A fresh 2-tuple per key. `put` does not take ownership of it, so `key` releases it at the
      // end of each iteration.
      py::object key = owned(PyTuple_New(2));
      // `PyTuple_SET_ITEM` steals a reference, so each shared id object gets an extra reference.
      // Without `inc_ref`, the id would be freed while still held by `ids` and by other keys.
      PyTuple_SET_ITEM(key.ptr(), 0, ids[u].inc_ref().ptr());
      PyTuple_SET_ITEM(key.ptr(), 1, ids[v].inc_ref().ptr());
      put(dict, key, float_object(d));
    }
  }
  return dict;
}

// The arguments have already been converted and checked by the pagerank binding before the
// algorithm runs.
py::dict pagerank_scores(const PyAlgorithms& self, double damping, uint64_t max_iterations, double tolerance) {
  auto [g, scores] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::pagerank(graph, damping, max_iterations, tolerance, interrupt);
  });
  return score_dict(*g, scores);
}

// `normalized` is passed through to the algorithm, and one score per snapshot position comes back.
py::dict betweenness_scores(const PyAlgorithms& self, bool normalized) {
  auto [g, scores] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::betweenness_centrality(graph, normalized, interrupt);
  });
  return score_dict(*g, scores);
}

// `wf_improved` is passed unchanged to `closeness_centrality`.
py::dict closeness_scores(const PyAlgorithms& self, bool wf_improved) {
  auto [g, scores] = self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
    return algo::closeness_centrality(graph, wf_improved, interrupt);
  });
  return score_dict(*g, scores);
}

namespace {

// --- Arguments.

// The heuristic of astar: a dict {node id: estimate}, converted item by item (the first failing
// conversion raises its own exception). An estimate that is NaN would order the search's heap
// arbitrarily: ValueError naming the node.
std::vector<std::pair<uint64_t, double>> heuristic_from_py(py::handle obj) {
  std::vector<std::pair<uint64_t, double>> items;
  // None means no heuristic, and the result is empty. `astar` tells this apart from an empty dict
  // through `heuristic_obj` itself.
  if (obj.is_none()) return items;
  if (!PyDict_Check(obj.ptr())) raise_argument_type("heuristic", "dict", obj);
  // Take the pairs first: converting them may run Python code that changes the dict.
  std::vector<std::pair<py::object, py::object>> pairs;
  PyObject *key, *value;
  Py_ssize_t i = 0;
  // `PyDict_Next` yields borrowed references. Wrapping them with `reinterpret_borrow` adds a
  // reference, so each key and value stays alive even if the dict loses it during conversion.
  while (PyDict_Next(obj.ptr(), &i, &key, &value)) {
    pairs.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  }
  items.reserve(pairs.size());
  for (const auto& [key_obj, value_obj] : pairs) {
    // `id_from_py` raises its own error for a key that is not a valid node id. The argument name
    // `heuristic` is used in that message.
    uint64_t id = id_from_py(key_obj, "heuristic");
    double estimate = PyFloat_AsDouble(value_obj.ptr());
    // `PyFloat_AsDouble` returns -1.0 both for a real -1.0 and on failure. Only the pending error
    // tells them apart, so an estimate of -1.0 is accepted.
    if (estimate == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (std::isnan(estimate)) {
      throw py::value_error("heuristic for node " + std::to_string(id) + " must not be NaN");
    }
    items.emplace_back(id, estimate);
  }
  return items;
}

// --- Docstrings.

constexpr const char* kClassDoc =
    "Python algorithms interface.\n\n"
    "Provides access to all Tessarn graph algorithms through a unified API.\n"
    "Accessible via `db.algorithms` property.";

// Attached to the `algorithms` property of TessarnDB at the end of `init_algorithms`.
constexpr const char* kAlgorithmsPropertyDoc =
    "Get the algorithms interface.\n\n"
    "Returns an Algorithms object providing access to all graph algorithms.\n\n"
    "Example:\n"
    "    pr = db.algorithms.pagerank()\n"
    "    path = db.algorithms.dijkstra(1, 5)";

}  // namespace

// Registers the `Algorithms` class. `init_algorithms_more` looks it up in `m`, so this must run
// first. TessarnDB must already be registered in `m` for the final `m.attr` lookup.
void init_algorithms(py::module_& m) {
  py::class_<PyAlgorithms> cls(m, "Algorithms", kClassDoc);
  // Each docstring begins with the signature line, then `--` and a blank line, which CPython reads
  // as the `__text_signature__` of the method.
  cls.def("__repr__", [](const PyAlgorithms&) { return "Algorithms()"; }, "__repr__(self)\n--\n\n");

  cls.def(
      "bfs",
      [](const PyAlgorithms& self, py::object start_obj) {
        // The start id is converted before `run`, so a bad argument raises without touching the
        // snapshot.
        NodeId start(id_from_py(start_obj, "start"));
        auto [g, order] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::bfs(graph, start, interrupt); });
        return id_list(*g, order);
      },
      py::arg("start"),
      "bfs(self, start)\n--\n\nBreadth-first search from a starting node.\n\n"
      "Args:\n    start: Starting node ID\n\nReturns:\n    List of node IDs in BFS order");

  cls.def(
      "bfs_layers",
      [](const PyAlgorithms& self, py::object start_obj) {
        NodeId start(id_from_py(start_obj, "start"));
        auto [g, layers] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::bfs_layers(graph, start, interrupt); });
        // `offsets` has one entry more than the number of layers: layer i is `nodes[offsets[i],
        // offsets[i+1])`. For example, offsets `{0, 1, 3}` give a first layer of one node and a
        // second of two.
        const size_t count = layers.layer_count();
        py::list result = new_list(count);
        for (size_t i = 0; i < count; ++i) {
          set_item(result, i,
                   id_list(*g, layers.nodes.data() + layers.offsets[i], layers.offsets[i + 1] - layers.offsets[i]));
        }
        return result;
      },
      py::arg("start"),
      "bfs_layers(self, start)\n--\n\nBFS layers - returns nodes grouped by distance from start.\n\n"
      "Args:\n    start: Starting node ID\n\n"
      "Returns:\n    List of layers; layer i holds the node IDs at distance i from start");

  cls.def(
      "dfs",
      [](const PyAlgorithms& self, py::object start_obj) {
        NodeId start(id_from_py(start_obj, "start"));
        auto [g, order] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::dfs(graph, start, interrupt); });
        return id_list(*g, order);
      },
      py::arg("start"),
      "dfs(self, start)\n--\n\nDepth-first search from a starting node.\n\n"
      "Args:\n    start: Starting node ID\n\nReturns:\n    List of node IDs in DFS finishing order");

  cls.def(
      "dfs_all",
      [](const PyAlgorithms& self) {
        auto [g, order] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::dfs_all(graph, interrupt); });
        return id_list(*g, order);
      },
      "dfs_all(self)\n--\n\nDFS visiting all nodes in the graph.\n\n"
      "Returns:\n    List of node IDs in DFS finishing order");

  cls.def(
      "connected_components",
      [](const PyAlgorithms& self) { return component_numbers(self); },
      "connected_components(self)\n--\n\nFind connected components (treating graph as undirected).\n\n"
      "Returns:\n    Dict mapping node ID to component number");

  cls.def(
      "connected_component_count",
      [](const PyAlgorithms& self) {
        // Only the count is needed, so the snapshot half of the pair is discarded.
        return self
            .run(std::nullopt,
                 [](const GraphSnapshot& graph, Interrupt* interrupt) {
                   return algo::connected_component_count(graph, interrupt);
                 })
            .second;
      },
      "connected_component_count(self)\n--\n\nCount the number of connected components.");

  cls.def(
      "strongly_connected_components",
      [](const PyAlgorithms& self) {
        auto [g, component] =
            self.run(std::nullopt, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::strongly_connected_components(graph, interrupt); });
        return grouped_ids(*g, component);
      },
      "strongly_connected_components(self)\n--\n\nFind strongly connected components.\n\n"
      "Returns:\n    List of components, each a list of node IDs");

  cls.def(
      "topological_sort",
      [](const PyAlgorithms& self) { return topological_order(self); },
      "topological_sort(self)\n--\n\nTopological sort of the graph.\n\n"
      "Returns:\n    List of node IDs in topological order, or None if the graph has a cycle");

  cls.def(
      "is_dag",
      [](const PyAlgorithms& self) {
        // The same sort as `topological_sort`, but only whether it produced an order is returned.
        auto [g, order] = self.run(std::nullopt, [](const GraphSnapshot& graph, Interrupt* interrupt) {
          return algo::topological_sort(graph, interrupt);
        });
        return order.has_value();
      },
      "is_dag(self)\n--\n\nCheck if the graph is a DAG.");

  cls.def(
      "dijkstra",
      [](const PyAlgorithms& self, py::object source_obj, py::object target_obj, py::object weight_obj) -> py::object {
        NodeId source(id_from_py(source_obj, "source"));
        // An absent target (None) selects the whole shortest-path tree instead of a single path.
        std::optional<uint64_t> target = optional_id_from_py(target_obj, "target");
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        if (target) {
          // The weight property name goes to `run`, which runs the algorithm with that property as
          // edge weights. Without a name, each edge weighs 1.0, per the docstring.
          auto [g, path] = self.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
            return algo::dijkstra_path(graph, source, NodeId(*target), interrupt);
          });
          return path_tuple(*g, path);
        }
        auto [g, tree] = self.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
          return algo::dijkstra(graph, source, interrupt);
        });
        // The tree carries its own negative-cycle flag, checked the same way `path_tuple` checks a
        // single path.
        if (tree.negative_cycle) throw py::value_error("Graph contains negative cycle");
        return distance_dict(*g, tree);
      },
      py::arg("source"), py::arg("target") = py::none(), py::arg("weight") = py::none(),
      "dijkstra(self, source, target=None, weight=None)\n--\n\nDijkstra's shortest path algorithm.\n\n"
      "Args:\n    source: Source node ID\n    target: Target node ID (optional; default None)\n"
      "    weight: Edge property holding the weight (optional; default None, every edge weighs 1.0)\n\n"
      "Returns:\n    With a target: tuple (distance, path) or None if unreachable\n"
      "    Without a target: dict mapping node ID to distance");

  cls.def(
      "astar",
      [](const PyAlgorithms& self, py::object source_obj, py::object target_obj, py::object heuristic_obj,
         py::object weight_obj) -> py::object {
        NodeId source(id_from_py(source_obj, "source"));
        NodeId target(id_from_py(target_obj, "target"));
        // The heuristic and weight are converted before `run`, so their errors raise before the
        // algorithm runs.
        std::vector<std::pair<uint64_t, double>> items = heuristic_from_py(heuristic_obj);
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        const bool with_heuristic = !heuristic_obj.is_none();
        auto [g, path] = self.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
          // The heuristic vector is built inside the callable because node positions exist only in
          // the snapshot that `run` passes in. Without a heuristic it stays empty.
          std::vector<double> h;
          if (with_heuristic) {
            // Nodes the dict does not mention get 0.0, and ids with no position in the snapshot
            // are skipped.
            h.assign(graph.position_count(), 0.0);
            for (auto [id, estimate] : items) {
              if (auto p = graph.position(NodeId(id))) h[*p] = estimate;
            }
          }
          return algo::astar(graph, source, target, h, interrupt);
        });
        return path_tuple(*g, path);
      },
      py::arg("source"), py::arg("target"), py::arg("heuristic") = py::none(), py::arg("weight") = py::none(),
      "astar(self, source, target, heuristic=None, weight=None)\n--\n\nA* shortest path algorithm.\n\n"
      "Args:\n    source: Source node ID\n    target: Target node ID\n"
      "    heuristic: Dict mapping node ID to estimated distance to target (optional; default 0.0)\n"
      "    weight: Edge property holding the weight (optional; default None, every edge weighs 1.0)\n\n"
      "Returns:\n    Tuple (distance, path) or None if unreachable");

  cls.def(
      "bellman_ford",
      [](const PyAlgorithms& self, py::object source_obj, py::object weight_obj) {
        NodeId source(id_from_py(source_obj, "source"));
        std::optional<std::string> weight = property_name_from_py(weight_obj, "weight");
        auto [g, r] =
            self.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) { return algo::bellman_ford(graph, source, interrupt); });
        size_t with_predecessor = 0;
        // `kNoPos` marks a position with no predecessor, and such positions are left out of
        // `predecessors`. The count presizes that dict.
        for (Pos p : r.predecessor) with_predecessor += p != algo::kNoPos;
        py::dict predecessors = new_dict(with_predecessor);
        for (Pos p = 0; p < r.predecessor.size(); ++p) {
          if (r.predecessor[p] != algo::kNoPos) put(predecessors, id_object(*g, p), id_object(*g, r.predecessor[p]));
        }
        py::dict result = new_dict(3);
        result["distances"] = distance_dict(*g, r);
        result["predecessors"] = predecessors;
        // Unlike `dijkstra`, a negative cycle is reported as a flag here rather than raised.
        result["has_negative_cycle"] = py::bool_(r.has_negative_cycle);
        return result;
      },
      py::arg("source"), py::arg("weight") = py::none(),
      "bellman_ford(self, source, weight=None)\n--\n\n"
      "Bellman-Ford shortest path algorithm (handles negative weights).\n\n"
      "Args:\n    source: Source node ID\n"
      "    weight: Edge property holding the weight (optional; default None, every edge weighs 1.0)\n\n"
      "Returns:\n    Dict with 'distances' (node ID to distance), 'predecessors' (node ID to node ID)\n"
      "    and 'has_negative_cycle' (bool)");

  cls.def(
      "floyd_warshall",
      [](const PyAlgorithms& self, py::object weight_obj) {
        // The property name is converted in the binding, and `all_pairs_distances` does the rest.
        return all_pairs_distances(self, property_name_from_py(weight_obj, "weight"));
      },
      py::arg("weight") = py::none(),
      "floyd_warshall(self, weight=None)\n--\n\nFloyd-Warshall all-pairs shortest paths.\n\n"
      "Args:\n    weight: Edge property holding the weight (optional; default None, every edge weighs 1.0)\n\n"
      "Returns:\n    Dict mapping (source ID, target ID) to distance, for every pair with a path");

  cls.def(
      "degree_centrality",
      [](const PyAlgorithms& self, py::object normalized_obj) {
        bool normalized = bool_from_py(normalized_obj, "normalized");
        // One pass over the edges: quick enough to need no interrupt.
        if (normalized) {
          // The callable ignores the interrupt and wraps the plain result in `Result`, the form
          // `run` expects back from every callable.
          auto [g, scores] = self.run(std::nullopt, [](const GraphSnapshot& graph, Interrupt*) {
            return Result<std::vector<double>>(algo::degree_centrality_normalized(graph));
          });
          return score_dict(*g, scores);
        }
        auto [g, d] = self.run(std::nullopt, [](const GraphSnapshot& graph, Interrupt*) {
          return Result<algo::DegreeCounts>(algo::degree_centrality(graph));
        });
        // The three key strings are created once and shared by every per-node dict.
        py::str in_key("in_degree"), out_key("out_degree"), total_key("total_degree");
        py::dict dict = new_dict(d.in.size());
        for (Pos p = 0; p < d.in.size(); ++p) {
          py::dict entry = new_dict(3);
          put(entry, in_key, count_object(d.in[p]));
          put(entry, out_key, count_object(d.out[p]));
          // The total is the sum of the two counts. For example, in 2 and out 3 gives 5.
          put(entry, total_key, count_object(d.in[p] + d.out[p]));
          // `put` leaves `entry` owned here. Its reference is dropped at the end of the iteration,
          // and the outer dict keeps its own.
          put(dict, id_object(*g, p), entry);
        }
        return dict;
      },
      py::arg("normalized") = false,
      "degree_centrality(self, normalized=False)\n--\n\nCompute degree centrality for all nodes.\n\n"
      "Args:\n    normalized: Divide the total degree by n - 1 (default False)\n\n"
      "Returns:\n    Dict mapping node ID to a dict with 'in_degree', 'out_degree' and 'total_degree',\n"
      "    or with normalized=True, node ID to normalized degree");

  cls.def(
      "pagerank",
      [](const PyAlgorithms& self, py::object damping_obj, py::object iterations_obj, py::object tolerance_obj) {
        double damping = fraction_from_py(damping_obj, "damping");
        // The iteration limit goes through the same unsigned conversion as node ids, so it is an
        // unsigned 64-bit count.
        uint64_t max_iterations = id_from_py(iterations_obj, "max_iterations");
        double tolerance = positive_from_py(tolerance_obj, "tolerance");
        // All three arguments are converted and checked before the algorithm runs, so a bad value
        // raises without touching the snapshot.
        return pagerank_scores(self, damping, max_iterations, tolerance);
      },
      py::arg("damping") = 0.85, py::arg("max_iterations") = 100, py::arg("tolerance") = 1e-6,
      "pagerank(self, damping=0.85, max_iterations=100, tolerance=1e-06)\n--\n\nCompute PageRank scores.\n\n"
      "Args:\n    damping: Damping factor (default 0.85)\n    max_iterations: Maximum iterations (default 100)\n"
      "    tolerance: Convergence tolerance (default 1e-6)\n\n"
      "Returns:\n    Dict mapping node ID to PageRank score");

  cls.def(
      "betweenness_centrality",
      [](const PyAlgorithms& self, py::object normalized_obj) {
        return betweenness_scores(self, bool_from_py(normalized_obj, "normalized"));
      },
      py::arg("normalized") = true,
      "betweenness_centrality(self, normalized=True)\n--\n\n"
      "Compute betweenness centrality using Brandes' algorithm.\n\n"
      "Args:\n    normalized: Multiply by 2 / ((n - 1)(n - 2)) (default True)\n\n"
      "Returns:\n    Dict mapping node ID to betweenness centrality");

  cls.def(
      "closeness_centrality",
      [](const PyAlgorithms& self, py::object wf_obj) {
        return closeness_scores(self, bool_from_py(wf_obj, "wf_improved"));
      },
      py::arg("wf_improved") = false,
      "closeness_centrality(self, wf_improved=False)\n--\n\nCompute closeness centrality.\n\n"
      "Args:\n    wf_improved: Apply the Wasserman-Faust correction for unreachable nodes (default False)\n\n"
      "Returns:\n    Dict mapping node ID to closeness centrality");

  // Borrows the TessarnDB class already registered in `m` to attach the property to it.
  auto database = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  database.def_property_readonly(
      "algorithms",
      [](py::object self) {
        const PyTessarnDB& db = db_of(self.ptr());
        // The empty call performs the closed-database check done by `call_without_gil` before any
        // Algorithms object is handed out.
        call_without_gil(db, [] {});  // refuses a closed database
        // Each property access builds a new Algorithms holding the database's Python object and a
        // pointer to its PyTessarnDB.
        return PyAlgorithms{self, &db};
      },
      kAlgorithmsPropertyDoc);
}

}  // namespace tessarn::python
