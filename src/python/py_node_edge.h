#pragma once
// The Python classes `Node` and `Edge`: detached snapshots of the store's read views, holding no
// reference to the database. They keep the view itself (labels and properties ordered by key), so
// building one copies nothing beyond what the store already assembled.

#include <pybind11/pybind11.h>

#include "core/store/graph_views.h"

namespace tessarn::python {

namespace py = pybind11;

struct PyNode {
  Node node;
};

struct PyEdge {
  Edge edge;
};

// New Python objects for views (for every binding file that returns nodes or edges).
py::object node_to_py(Node&& node);
py::object edge_to_py(Edge&& edge);

}  // namespace tessarn::python
