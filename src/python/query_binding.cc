// `TessarnDB.execute` and `TessarnDB.query`, and the classes `QueryResult` and `QueryBuilder`.
// `execute` is a plain vectorcall method: a point query costs a few microseconds, and the generic
// binding dispatch would be a visible share of it.

#include <pybind11/pybind11.h>

#include <string>

#include "absl/container/flat_hash_set.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/engine_call.h"
#include "python/errors.h"
#include "python/fastcall.h"
#include "python/py_database.h"
#include "python/py_node_edge.h"
#include "python/py_query_result.h"

namespace tessarn::python {

// Returns false for a missing argument or None, which execute turns into a null parameter map;
// anything else but a dict raises TypeError before any value is converted.
bool params_from_py(PyObject* params, ParamMap& out) {
  if (!params || params == Py_None) return false;
  if (!PyDict_Check(params)) raise_argument_type("params", "dict or None", params);
  // Take the pairs first: converting values may run Python code that changes the dict.
  std::vector<std::pair<py::object, py::object>> pairs;
  // Only a capacity hint: the walk below appends whatever PyDict_Next yields.
  pairs.reserve(static_cast<size_t>(PyDict_Size(params)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // PyDict_Next hands out borrowed references, so each key and value is copied into an owning
  // py::object. A non-str key raises before any value is converted.
  while (PyDict_Next(params, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) raise_argument_type("params", "a dict with str keys", key);
    pairs.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  }
  out.reserve(pairs.size());
  // Converts in dict order. A failing conversion throws, leaving in `out` the entries converted
  // before it.
  for (const auto& [k, v] : pairs) out.insert_or_assign(std::string(str_from_py(k, "params")), value_from_py(v));
  return true;
}

// Each text is quoted by append_quoted and joined with ", "; no texts give "[]".
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, texts[i]);
  }
  return out + "]";
}

// Moves the engine's vectors into the Python-owned object; `position` starts at 0 and `keys`
// empty, so the first row_dict call builds the key strings.
py::object make_query_result(QueryResult&& result) {
  PyQueryResult out;
  out.columns = std::move(result.columns);
  out.column_types = std::move(result.column_types);
  out.rows = std::move(result.rows);
  out.nodes = std::move(result.nodes);
  out.edges = std::move(result.edges);
  return py::cast(std::move(out));
}

namespace {

// The row as a dict from column name to converted value; a later column of the same name wins.
py::dict row_dict(PyQueryResult& r, size_t index) {
  // The key cache is empty until first use and then matches the column count, so the Python
  // strings are made once and shared by every row dict.
  if (r.keys.size() != r.columns.size()) {
    r.keys.clear();
    for (const std::string& c : r.columns) r.keys.push_back(py::str(c.data(), c.size()));
  }
  const std::vector<Value>& row = r.rows[index];
  py::dict out;
  // Columns and row lengths may differ: columns a, b with row [1] give {"a": 1}, and values past
  // the last column are dropped.
  size_t n = std::min(r.columns.size(), row.size());
  for (size_t i = 0; i < n; ++i) {
    py::object v = value_to_py(row[i]);
    // Setting an existing key replaces its value, which is how a later duplicate column wins.
    if (PyDict_SetItem(out.ptr(), r.keys[i].ptr(), v.ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

PyObject* execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"query", "params"};
  PyObject* a[2];
  // `a` receives query and params in that order; params may stay null when not passed, which the
  // checks below treat like None.
  if (!bind_arguments("execute", args, nargs, kwnames, names, 2, 1, a)) return nullptr;
  return guarded([&] {
    const PyTessarnDB& py_db = db_of(self);
    std::string_view query = str_from_py(a[0], "query");
    if (a[1] && a[1] != Py_None && !PyDict_Check(a[1])) raise_argument_type("params", "dict or None", a[1]);
    ParamMap params;
    bool with_params = params_from_py(a[1], params);
    // Created with the interpreter lock held, before it is released, so Ctrl-C can set it while
    // the engine runs.
    SignalInterrupt interrupt;
    // call_without_gil drops the interpreter lock and holds the database's shared lock for the
    // call. The two settings are read anew per call, so a change applies from the next query.
    QueryResult result = unwrap_call(call_without_gil(py_db, [&] {
      return py_db.db->run(query, with_params ? &params : nullptr,
                           RunOptions{.with_entities = true,
                                      .interrupt = &interrupt,
                                      .max_path_expansions = py_db.max_path_expansions.load(),
                                      .threads = py_db.threads.load()});
    }));
    // release() hands the new reference to CPython as the method's return value.
    return make_query_result(std::move(result)).release().ptr();
  });
}

// The iteration slot: the end of the rows is reported by returning NULL without an exception set,
// which costs nothing (the binding layer's __next__ would throw a C++ exception per loop).
PyObject* result_iternext(PyObject* self) {
  // guarded turns a C++ exception into a Python error. A null return with no error set ends the
  // loop.
  return guarded([&]() -> PyObject* {
    PyQueryResult& r = py::handle(self).cast<PyQueryResult&>();
    // `position` is never reset, so a result is iterated once; __iter__ returns the object itself.
    if (r.position >= r.rows.size()) return nullptr;
    return row_dict(r, r.position++).release().ptr();
  });
}

// The cast through a plain function pointer lets a fastcall function sit in PyMethodDef's
// PyCFunction slot; METH_FASTCALL | METH_KEYWORDS tells CPython which signature to call it with.
template <auto F>
constexpr PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// The "--" line after the signature lets CPython derive __text_signature__ from the docstring.
PyMethodDef execute_def = {"execute", fastcall<execute>(), METH_FASTCALL | METH_KEYWORDS,
                           "execute(self, query, params=None)\n--\n\n"
                           "Execute a GQL query.\n\n"
                           "params, when given, is a dict from parameter name (without \"$\") to value.\n"
                           "Returns a QueryResult; node and edge columns hold identifiers, and the\n"
                           "nodes and edges themselves are available through nodes() and edges().\n\n"
                           "Example:\n"
                           "    >>> import tessarn\n"
                           "    >>> db = tessarn.TessarnDB()\n"
                           "    >>> db.execute(\"MATCH (n:Person) WHERE n.age > $a RETURN n.name\", {\"a\": 30})"};

}  // namespace

void init_query(py::module_& m) {
  // TessarnDB must already be registered on the module before this runs.
  auto db_class = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  // A method descriptor on the class makes `db.execute(...)` pass the instance as `self`. The new
  // reference is stolen; null means CPython set an error.
  py::object method = py::reinterpret_steal<py::object>(
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(db_class.ptr()), &execute_def));
  if (!method) throw py::error_already_set();
  db_class.attr("execute") = method;
  db_class.def(
      "query",
      [](py::handle self, py::handle query) {
        // Called only for its TypeError on a non-TessarnDB `self`; the builder keeps no reference
        // to the database.
        db_of(self.ptr());
        return PyQueryBuilder{std::string(str_from_py(query, "query")), {}};
      },
      py::arg("query"), "query(self, query)\n--\n\nExecute a query and return a query builder.");

  auto result_class = py::class_<PyQueryResult>(m, "QueryResult", "Query result wrapper.");
  result_class
      .def_property_readonly(
          "columns",
          [](const PyQueryResult& r) {
            py::list out;
            for (const std::string& c : r.columns) out.append(py::str(c.data(), c.size()));
            return out;
          },
          "Get column names.")
      .def(
          "nodes",
          [](const PyQueryResult& r) {
            py::list out;
            // node_to_py consumes its argument, so each Node is copied and the result keeps its
            // own, letting nodes() be called repeatedly.
            for (const Node& n : r.nodes) out.append(node_to_py(Node(n)));
            return out;
          },
          "nodes(self)\n--\n\nGet all nodes from the result.")
      .def(
          "edges",
          [](const PyQueryResult& r) {
            py::list out;
            for (const Edge& e : r.edges) out.append(edge_to_py(Edge(e)));
            return out;
          },
          "edges(self)\n--\n\nGet all edges from the result.")
      .def(
          "to_list",
          [](PyQueryResult& r) {
            py::list out(r.rows.size());
            // PyList_SET_ITEM steals the dict's reference into the preallocated slot. Unlike
            // iteration, this does not move `position`.
            for (size_t i = 0; i < r.rows.size(); ++i) PyList_SET_ITEM(out.ptr(), i, row_dict(r, i).release().ptr());
            return out;
          },
          "to_list(self)\n--\n\nConvert to list of dictionaries.\n\n"
          "Fails only when memory for the Python list or its dicts is exhausted.")
      .def(
          "scalar",
          [](const PyQueryResult& r) {
            // Both checks are needed: a row may be empty even when rows exist.
            if (r.rows.empty()) throw py::value_error("No rows in result");
            if (r.rows[0].empty()) throw py::value_error("No columns in result");
            return value_to_py(r.rows[0][0]);
          },
          "scalar(self)\n--\n\nGet single value (first column of first row).")
      .def("__len__", [](const PyQueryResult& r) { return r.rows.size(); }, "__len__(self)\n--\n\n")
      .def(
          "__getitem__",
          [](PyQueryResult& r, py::handle idx) {
            if (!PyLong_Check(idx.ptr())) raise_argument_type("idx", "int", idx);
            // A value outside long long sets OverflowError, turned into a C++ exception here.
            long long i = PyLong_AsLongLong(idx.ptr());
            if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
            long long n = static_cast<long long>(r.rows.size());
            // Negative indexes count from the end: -1 with 3 rows becomes 2.
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("Row index out of range");
            return row_dict(r, static_cast<size_t>(i));
          },
          py::arg("idx"), "__getitem__(self, idx)\n--\n\n")
      .def("__iter__", [](py::object self) { return self; }, "__iter__(self)\n--\n\n")
      .def(
          "__next__",
          [](PyQueryResult& r) {
            // Reached by an explicit __next__ call; for-loops use the tp_iternext slot set below
            // and avoid this exception.
            if (r.position >= r.rows.size()) throw py::stop_iteration();
            return row_dict(r, r.position++);
          },
          "__next__(self)\n--\n\n")
      .def("__repr__", [](const PyQueryResult& r) {
        return "QueryResult(columns=" + quoted_list(r.columns) + ", rows=" + std::to_string(r.rows.size()) + ")";
      });
  auto* result_type = reinterpret_cast<PyTypeObject*>(result_class.ptr());
  // Replaces the slot pybind11 derived from __next__. PyType_Modified then drops CPython's cached
  // type data so the change is seen.
  result_type->tp_iternext = result_iternext;
  PyType_Modified(result_type);

  // QueryBuilder exists but is not a module attribute: instances come from TessarnDB.query. The
  // class keeps an extra reference, since the module no longer holds it.
  auto builder = py::class_<PyQueryBuilder>(m, "QueryBuilder", "QueryBuilder(query)\n--\n\nQuery builder for fluent API.");
  builder
      .def(py::init([](py::handle query) { return PyQueryBuilder{std::string(str_from_py(query, "query")), {}}; }),
           py::arg("query"))
      .def_property_readonly(
          "query", [](const PyQueryBuilder& b) { return b.query; }, "Get the query string.")
      .def(
          "param",
          [](PyQueryBuilder& b, py::handle name, py::handle value) {
            std::string key(str_from_py(name, "name"));
            // A value that cannot be converted raises its conversion error (ValueError) and stores
            // nothing, as execute does with such a parameter.
            b.params.insert_or_assign(key, value_from_py(value));
          },
          py::arg("name"), py::arg("value"), "param(self, name, value)\n--\n\nSet a parameter.");
  // The extra reference keeps the type alive after the module attribute is deleted.
  builder.inc_ref();
  if (PyObject_DelAttrString(m.ptr(), "QueryBuilder") != 0) throw py::error_already_set();
}

}  // namespace tessarn::python
