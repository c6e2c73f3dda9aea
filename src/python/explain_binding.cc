// `TessarnDB.explain`: the logical plan of a GQL query as text, like EXPLAIN. Runs translation,
// parameter substitution (when parameters are given), binding and filter push-down; nothing is
// planned or executed. Errors are raised as `execute` raises them.

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "engine/query/explain.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/py_database.h"

namespace tessarn::python {
namespace {

// Parameters as `execute` takes them: a dict with str keys, values converted in the dict's order
// (ValueError at the first value that cannot be converted).
ParamMap params_from_py(py::handle params) {
  // Take the pairs first: converting values may run Python code that changes the dict.
  std::vector<std::pair<py::object, py::object>> pairs;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(params.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) raise_argument_type("params", "a dict with str keys", key);
    pairs.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  }
  ParamMap map;
  for (const auto& [k, v] : pairs)
    map.insert_or_assign(std::string(str_from_py(k, "params")), value_from_py(v));
  return map;
}

std::string explain(py::handle self_obj, py::handle query, py::handle params) {
  const PyTessarnDB& self = db_of(self_obj.ptr());
  std::string_view text = str_from_py(query, "query");
  if (!params.is_none() && !PyDict_Check(params.ptr())) raise_argument_type("params", "dict or None", params);
  auto lock = self.read();
  if (params.is_none()) return unwrap(explain_query(text, nullptr));
  ParamMap map = params_from_py(params);
  return unwrap(explain_query(text, &map));
}

}  // namespace

void init_explain(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  cls.def("explain", &explain, py::arg("query"), py::arg("params") = py::none(),
          "explain(self, query, params=None)\n--\n\n"
          "Show the logical plan of a GQL query without running it.\n\n"
          "The query is translated, its parameters (a dict from name to value, when given) are\n"
          "substituted, its variables are checked and its filters pushed down; the plan is returned\n"
          "as text. Errors are raised as execute() raises them.\n\n"
          "Example:\n"
          "    >>> import tessarn\n"
          "    >>> db = tessarn.TessarnDB()\n"
          "    >>> print(db.explain(\"MATCH (n:Person) WHERE n.age > $a RETURN n\", {\"a\": 30}))");
}

}  // namespace tessarn::python
