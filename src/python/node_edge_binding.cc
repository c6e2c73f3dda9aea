// Python classes `Node` and `Edge`: read-only accessors over a snapshot view.

#include <pybind11/pybind11.h>

#include <string>

#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/py_node_edge.h"
#include "python/py_value.h"

namespace tessarn::python {

py::object node_to_py(Node&& node) { return py::cast(PyNode{std::move(node)}); }
py::object edge_to_py(Edge&& edge) { return py::cast(PyEdge{std::move(edge)}); }

namespace {

py::dict properties_to_py(const PropertyList& properties) {
  py::dict out;
  for (const auto& [key, value] : properties) {
    py::str k(key.text().data(), key.text().size());
    out[k] = value_to_py(value);
  }
  return out;
}

py::object get_property(const PropertyList& properties, py::handle key) {
  const Value* v = detail::find_property(properties, str_from_py(key, "key"));
  if (!v) return py::none();
  return py::cast(PyValue{*v});
}

py::object getitem(const PropertyList& properties, py::handle key) {
  std::string_view k = str_from_py(key, "key");
  const Value* v = detail::find_property(properties, k);
  if (!v) throw py::key_error("Property '" + std::string(k) + "' not found");
  return py::cast(PyValue{*v});
}

bool contains(const PropertyList& properties, py::handle key) {
  return detail::find_property(properties, str_from_py(key, "key")) != nullptr;
}

constexpr const char* kPropertiesDoc =
    "properties(self)\n--\n\n"
    "Get all properties as a dictionary.\n\n"
    "Raises:\n"
    "    MemoryError: only when memory for the Python dict cannot be allocated.";

std::string node_str(const Node& node) {
  std::string out = "(:";
  for (size_t i = 0; i < node.labels.size(); ++i) {
    if (i) out += ':';
    out += node.labels[i];
  }
  out += " {id: " + std::to_string(node.id.value) + "})";
  return out;
}

std::string node_repr(const Node& node) {
  std::string out = "Node(id=" + std::to_string(node.id.value) + ", labels=[";
  for (size_t i = 0; i < node.labels.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, node.labels[i]);
  }
  out += "], properties={...})";
  return out;
}

}  // namespace

void init_node(py::module_& m) {
  py::class_<PyNode>(m, "Node", "Python-wrapped Node.")
      .def_property_readonly("id", [](const PyNode& self) { return self.node.id.value; }, "Get the node ID.")
      .def_property_readonly(
          "labels",
          [](const PyNode& self) {
            py::list out(self.node.labels.size());
            for (size_t i = 0; i < self.node.labels.size(); ++i) out[i] = py::str(self.node.labels[i]);
            return out;
          },
          "Get the node labels.")
      .def("get", [](const PyNode& self, py::handle key) { return get_property(self.node.properties, key); },
           py::arg("key"), "get(self, key)\n--\n\nGet a property value.")
      .def("properties", [](const PyNode& self) { return properties_to_py(self.node.properties); }, kPropertiesDoc)
      .def("has_label",
           [](const PyNode& self, py::handle label) { return self.node.has_label(str_from_py(label, "label")); },
           py::arg("label"), "has_label(self, label)\n--\n\nCheck if node has a label.")
      .def("__getitem__", [](const PyNode& self, py::handle key) { return getitem(self.node.properties, key); },
           py::arg("key"))
      .def("__contains__", [](const PyNode& self, py::handle key) { return contains(self.node.properties, key); },
           py::arg("key"))
      .def("__str__", [](const PyNode& self) { return node_str(self.node); })
      .def("__repr__", [](const PyNode& self) { return node_repr(self.node); });
}

void init_edge(py::module_& m) {
  py::class_<PyEdge>(m, "Edge", "Python-wrapped Edge.")
      .def_property_readonly("id", [](const PyEdge& self) { return self.edge.id.value; }, "Get the edge ID.")
      .def_property_readonly("edge_type", [](const PyEdge& self) { return self.edge.edge_type; }, "Get the edge type.")
      .def_property_readonly("source_id", [](const PyEdge& self) { return self.edge.src.value; },
                             "Get the source node ID.")
      .def_property_readonly("target_id", [](const PyEdge& self) { return self.edge.dst.value; },
                             "Get the target node ID.")
      .def("get", [](const PyEdge& self, py::handle key) { return get_property(self.edge.properties, key); },
           py::arg("key"), "get(self, key)\n--\n\nGet a property value.")
      .def("properties", [](const PyEdge& self) { return properties_to_py(self.edge.properties); }, kPropertiesDoc)
      .def("__getitem__", [](const PyEdge& self, py::handle key) { return getitem(self.edge.properties, key); },
           py::arg("key"))
      .def("__contains__", [](const PyEdge& self, py::handle key) { return contains(self.edge.properties, key); },
           py::arg("key"))
      .def("__str__",
           [](const PyEdge& self) {
             return "()-[:" + self.edge.edge_type + "]->() (id=" + std::to_string(self.edge.id.value) + ")";
           })
      .def("__repr__", [](const PyEdge& self) {
        return "Edge(id=" + std::to_string(self.edge.id.value) + ", type='" + self.edge.edge_type +
               "', source=" + std::to_string(self.edge.src.value) + ", target=" + std::to_string(self.edge.dst.value) +
               ")";
      });
}

}  // namespace tessarn::python
