#pragma once
// The Python classes `Node` and `Edge`: detached snapshots of the store's read views, holding no
// reference to the database. They keep the view itself (labels, and properties ordered by key), so
// building one copies nothing beyond what the store already assembled. Written directly against
// the CPython type API: they are created once per element read, so their cost is the read's cost.

#include <pybind11/pybind11.h>

#include "core/store/graph_views.h"

namespace tessarn::python {

namespace py = pybind11;

// New Python objects for views (for every binding file that returns nodes or edges).
py::object node_to_py(Node&& node);
py::object edge_to_py(Edge&& edge);
// Raw forms of the above: a new reference, or nullptr with MemoryError set.
PyObject* new_node_object(Node&& node);
PyObject* new_edge_object(Edge&& edge);

// The view inside a Node / Edge object, or nullptr when `obj` is not one.
const Node* node_from_py(py::handle obj);
const Edge* edge_from_py(py::handle obj);

}  // namespace tessarn::python
