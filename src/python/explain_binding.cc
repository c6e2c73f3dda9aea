// `TessarnDB.explain`: the logical plan of a GQL query as text, like EXPLAIN, with the estimated
// rows of its scans, seeks and expansions from the database's counts (engine/query/explain.h).
// Nothing is planned or executed. Errors are raised as `execute` raises them.

#include <pybind11/pybind11.h>

#include <string>

#include "engine/query/explain.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/engine_call.h"
#include "python/errors.h"
#include "python/py_database.h"
#include "python/py_query_result.h"

namespace tessarn::python {
namespace {

std::string explain(py::handle self_obj, py::handle query, py::handle params) {
  const PyTessarnDB& self = db_of(self_obj.ptr());
  std::string_view text = str_from_py(query, "query");
  if (!params.is_none() && !PyDict_Check(params.ptr())) raise_argument_type("params", "dict or None", params);
  ParamMap map;
  bool with_params = params_from_py(params.ptr(), map);
  return unwrap(call_without_gil(self, [&] {
    PlanStatistics statistics(*self.db->store());
    return explain_query(text, with_params ? &map : nullptr, &statistics);
  }));
}

}  // namespace

void init_explain(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  cls.def("explain", &explain, py::arg("query"), py::arg("params") = py::none(),
          "explain(self, query, params=None)\n--\n\n"
          "Show the logical plan of a GQL query without running it.\n\n"
          "The query is translated, its parameters (a dict from name to value, when given) are\n"
          "substituted, its variables are checked and its filters placed; the plan is returned as\n"
          "text, followed by the estimated rows of each scan, seek and expansion (from the\n"
          "database's node and edge counts). Errors are raised as execute() raises them.\n\n"
          "Example:\n"
          "    >>> import tessarn\n"
          "    >>> db = tessarn.TessarnDB()\n"
          "    >>> print(db.explain(\"MATCH (n:Person) WHERE n.age > $a RETURN n\", {\"a\": 30}))");
}

}  // namespace tessarn::python
