// `NetworkXAdapter.to_networkx` and `NetworkXAdapter.from_networkx`: whole graphs into and out of
// NetworkX graph objects. NetworkX is imported only by to_networkx; from_networkx relies on nothing
// but the three calls it makes on the object it is given (is_directed(), nodes(data=True),
// edges(data=True)). The data flag goes by keyword: NetworkX's edges() takes `nbunch` first, so
// edges(True) would list only the edges at node 1 (True == 1), without their attributes.
//
// Both directions keep engine work and Python code apart: to_networkx reads the whole graph first
// (without the interpreter lock) and only then calls into NetworkX; from_networkx converts every
// node and edge first (Python code of the graph's own may run) and then creates them in one engine
// call.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/graph_contents.h"
#include "adapters/graph_import.h"
#include "python/algorithm_results.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/engine_call.h"
#include "python/py_adapters.h"
#include "python/sequence.h"

namespace tessarn::python {
namespace {

using adapters::EdgeToImport;
using adapters::NodeToImport;
using adapters::PropertyToImport;

// Items handed to NetworkX per call, so the tuples waiting for it stay few on large graphs.
constexpr size_t kBatch = 4096;

// --- To NetworkX.

py::str str_object(std::string_view text) { return py::str(text.data(), text.size()); }

// Adds the attributes of `properties` to `attrs`, after what is there (a property may replace it).
void put_properties(py::dict& attrs, const PropertyList& properties) {
  for (const auto& [key, value] : properties) put(attrs, str_object(key.text()), value_to_py(value));
}

// Calls `add_from(list)` with the items made by `make(i)` for i in [0, count), a batch at a time.
template <typename Make>
void add_in_batches(const py::object& add_from, size_t count, Make&& make) {
  for (size_t start = 0; start < count; start += kBatch) {
    size_t n = std::min(kBatch, count - start);
    py::list batch = new_list(n);
    for (size_t i = 0; i < n; ++i) set_item(batch, i, make(start + i));
    add_from(batch);
  }
}

// The nodes and edges go in through add_nodes_from / add_edges_from with (node, attributes) and
// (u, v, attributes) tuples rather than add_node(n, **attributes): as keyword arguments, a property
// named like one of add_node's or add_edge's own parameters ("node_for_adding", "u_of_edge") would
// make the call fail.
py::object to_networkx(const PyNetworkXAdapter& self) {
  py::module_ nx = py::module_::import("networkx");
  py::object graph = nx.attr(self.directed ? "DiGraph" : "Graph")();
  auto [g, contents] = self.graph.run_reading(
      std::nullopt, [&](const algo::GraphSnapshot& snapshot, const ReadView& view, Interrupt* interrupt) {
        return adapters::read_graph_contents(*self.graph.database->db->store(), snapshot, view, interrupt);
      });
  py::str labels_key("labels"), type_key("type");
  add_in_batches(graph.attr("add_nodes_from"), contents.nodes.size(), [&](size_t i) -> py::object {
    const Node& node = contents.nodes[i];
    py::list labels = new_list(node.labels.size());
    for (size_t l = 0; l < node.labels.size(); ++l) set_item(labels, l, str_object(node.labels[l]));
    py::dict attrs;
    put(attrs, labels_key, labels);
    put_properties(attrs, node.properties);
    return py::make_tuple(count_object(node.id.value), attrs);
  });
  add_in_batches(graph.attr("add_edges_from"), contents.edges.size(), [&](size_t i) -> py::object {
    const Edge& edge = contents.edges[i];
    py::dict attrs;
    put(attrs, type_key, str_object(edge.edge_type));
    put_properties(attrs, edge.properties);
    return py::make_tuple(count_object(edge.src.value), count_object(edge.dst.value), attrs);
  });
  return graph;
}

// --- From NetworkX.

// After a failed lookup or walk in a graph's attribute data: an ordinary exception (a missing
// key, a mapping that cannot be indexed) is cleared and counts as "no value"; anything else
// (KeyboardInterrupt, SystemExit) goes on.
void clear_ordinary_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
}

// The UTF-8 text of a str, or nullopt (error cleared) for one that has none (lone surrogates).
std::optional<std::string> utf8_of(PyObject* str) {
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(str, &len);
  if (!text) {
    clear_ordinary_error();
    return std::nullopt;
  }
  return std::string(text, static_cast<size_t>(len));
}

// attrs[key], or an empty object when the lookup fails.
py::object lookup(py::handle attrs, const py::str& key) {
  auto value = py::reinterpret_steal<py::object>(PyObject_GetItem(attrs.ptr(), key.ptr()));
  if (!value) clear_ordinary_error();
  return value;
}

// The labels a node's attributes give it: the "labels" value when it is a sequence of str (a single
// str is not), else ["Node"]; an empty sequence gives none.
std::vector<std::string> labels_from(py::handle attrs, const py::str& labels_key) {
  std::vector<std::string> fallback{"Node"};
  py::object value = lookup(attrs, labels_key);
  if (!value || PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) return fallback;
  std::vector<std::string> labels;
  bool usable = true;
  ItemWalk walk = walk_items(
      value.ptr(), [&](size_t n) { labels.reserve(n); },
      [&](PyObject* item) {
        std::optional<std::string> text;
        if (PyUnicode_Check(item)) text = utf8_of(item);
        if (!text) return usable = false;
        labels.push_back(std::move(*text));
        return true;
      });
  if (walk == ItemWalk::Raised) clear_ordinary_error();
  if (walk != ItemWalk::Done || !usable) return fallback;
  return labels;
}

// Attribute values that cannot be stored, reported once per import.
struct Skipped {
  uint64_t values = 0;
  std::string first;  // which value, and why
};

// The str-keyed items of a dict of attributes, but `reserved`, as properties; other mappings give
// none. A value that does not convert is left out and counted.
std::vector<PropertyToImport> properties_from(py::handle attrs, std::string_view reserved, const std::string& owner,
                                              Skipped& skipped) {
  std::vector<PropertyToImport> properties;
  if (!PyDict_Check(attrs.ptr())) return properties;
  // Take the pairs first: converting values may run Python code that changes the dict.
  std::vector<std::pair<py::object, py::object>> items;
  items.reserve(static_cast<size_t>(PyDict_Size(attrs.ptr())));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(attrs.ptr(), &pos, &key, &value)) {
    items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  }
  for (const auto& [key_obj, value_obj] : items) {
    if (!PyUnicode_Check(key_obj.ptr())) continue;
    std::optional<std::string> text = utf8_of(key_obj.ptr());
    if (!text || *text == reserved) continue;
    std::string error;
    std::optional<Value> converted = try_value_from_py(value_obj.ptr(), error);
    if (!converted) {
      if (skipped.values++ == 0) skipped.first = "attribute '" + *text + "' of " + owner + ": " + error;
      continue;
    }
    properties.push_back(PropertyToImport{std::move(*text), std::move(*converted)});
  }
  return properties;
}

// A node key or endpoint: Python's int conversion to a signed 64-bit int, whose exception ends the
// import.
int64_t key_from(py::handle obj) {
  long long key = PyLong_AsLongLong(obj.ptr());
  if (key == -1 && PyErr_Occurred()) throw py::error_already_set();
  return key;
}

// The items of `g.<method>(data=True)`, each a tuple of at least `size` elements, passed to `visit`
// (held by a strong reference meanwhile).
template <typename Visit>
void for_each_item(py::handle g, const char* method, size_t size, const char* shape, Visit&& visit) {
  py::object items = g.attr(method)(py::arg("data") = true);
  py::iterator it = py::iter(items);
  for (; it != py::iterator::sentinel(); ++it) {
    py::object item = py::reinterpret_borrow<py::object>(*it);
    if (!PyTuple_Check(item.ptr()) || static_cast<size_t>(PyTuple_GET_SIZE(item.ptr())) < size) {
      std::string type_name = py::str(py::type::handle_of(item).attr("__name__"));
      throw py::type_error(std::string(method) + "(data=True) must give " + shape + " tuples, not " + type_name);
    }
    visit(item);
  }
}

py::object from_networkx(py::handle g) {
  // Opened exactly as TessarnDB() opens one; reachable by nothing else until it is returned.
  py::object db_obj = py::type::of<PyTessarnDB>()();
  const PyTessarnDB& db = db_of(db_obj.ptr());

  py::object directed_obj = g.attr("is_directed")();
  if (!PyBool_Check(directed_obj.ptr())) {
    std::string type_name = py::str(py::type::handle_of(directed_obj).attr("__name__"));
    throw py::type_error("is_directed() must return bool, not " + type_name);
  }
  const bool directed = directed_obj.ptr() == Py_True;

  py::str labels_key("labels"), type_key("type");
  Skipped skipped;
  std::vector<NodeToImport> nodes;
  for_each_item(g, "nodes", 2, "(node, attributes)", [&](const py::object& item) {
    NodeToImport node;
    node.key = key_from(PyTuple_GET_ITEM(item.ptr(), 0));
    py::handle attrs = PyTuple_GET_ITEM(item.ptr(), 1);
    node.labels = labels_from(attrs, labels_key);
    node.properties = properties_from(attrs, "labels", "node " + std::to_string(node.key), skipped);
    nodes.push_back(std::move(node));
  });
  std::vector<EdgeToImport> edges;
  for_each_item(g, "edges", 3, "(u, v, attributes)", [&](const py::object& item) {
    EdgeToImport edge;
    edge.source = key_from(PyTuple_GET_ITEM(item.ptr(), 0));
    edge.target = key_from(PyTuple_GET_ITEM(item.ptr(), 1));
    py::handle attrs = PyTuple_GET_ITEM(item.ptr(), 2);
    py::object type = lookup(attrs, type_key);
    std::optional<std::string> text;
    if (type && PyUnicode_Check(type.ptr())) text = utf8_of(type.ptr());
    edge.type = text ? std::move(*text) : "EDGE";
    edge.properties = properties_from(
        attrs, "type", "edge (" + std::to_string(edge.source) + ", " + std::to_string(edge.target) + ")", skipped);
    edges.push_back(std::move(edge));
  });

  SignalInterrupt interrupt;
  adapters::ImportSummary summary = unwrap_call(call_without_gil(db, [&] {
    return adapters::import_graph(*db.db, nodes, edges, &interrupt);
  }));

  // Nothing is refused for these, but a user should learn that part of the graph stayed behind.
  if (skipped.values > 0 || summary.skipped_edges > 0) {
    std::string message = "from_networkx left out";
    if (skipped.values > 0) {
      message += " " + std::to_string(skipped.values) + " attribute value(s) that cannot be stored (first: " +
                 skipped.first + ")";
    }
    if (summary.skipped_edges > 0) {
      if (skipped.values > 0) message += " and";
      message += " " + std::to_string(summary.skipped_edges) + " edge(s) whose endpoints are not among its nodes";
    }
    py::module_::import("logging").attr("getLogger")("tessarn").attr("warning")(message);
  }
  return py::cast(PyNetworkXAdapter{PyAlgorithms{db_obj, &db}, directed});
}

constexpr const char* kFromNetworkxDoc =
    "from_networkx(g)\n--\n\n"
    "Create a Tessarn database from a NetworkX graph.\n\n"
    "Args:\n"
    "    G: NetworkX graph object\n\n"
    "Returns:\n"
    "    New PyNetworkXAdapter wrapping the imported graph";

}  // namespace

void init_networkx_conversion(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<PyNetworkXAdapter>>(m.attr("NetworkXAdapter"));
  cls.def("to_networkx", &to_networkx,
          "to_networkx(self)\n--\n\nConvert to a NetworkX graph object.\n\nRequires networkx to be installed.");
  cls.def_static("from_networkx", &from_networkx, py::arg("g"), kFromNetworkxDoc);
}

}  // namespace tessarn::python
