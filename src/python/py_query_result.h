#pragma once
// The Python classes `QueryResult` and `QueryBuilder`. A QueryResult is a detached copy of one
// engine result plus the nodes and edges its node and edge columns name, read from the store when
// the result is built; it never refers back to the database.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/store/graph_views.h"
#include "engine/database.h"
#include "engine/query/parameters.h"
#include "engine/query/query_result.h"

namespace tessarn::python {

namespace py = pybind11;

struct PyQueryResult {
  std::vector<std::string> columns;
  std::vector<LogicalType> column_types;  // the engine's declared types, for columns without values
  std::vector<std::vector<Value>> rows;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  uint64_t position = 0;
  std::vector<py::object> keys;  // the column names as Python strings, made on first use
};

struct PyQueryBuilder {
  std::string query;
  absl::flat_hash_map<std::string, Value> params;
};

// The Python object of an engine result run with RunOptions::with_entities (the nodes and edges
// were read back at the query's snapshot). Needs no database lock.
py::object make_query_result(QueryResult&& result);

// Column names as the result reprs show them: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& texts);

// Parameters as `execute` takes them: None (nullptr) or a dict with str keys, converted in the
// dict's order; TypeError / ValueError otherwise.
bool params_from_py(PyObject* params, ParamMap& out);

}  // namespace tessarn::python
