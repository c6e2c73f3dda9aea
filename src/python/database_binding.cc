// Python class `TessarnDB` (direct operations, statistics, closing) and `DbStats`. Each call
// converts its arguments (which may run Python code), then does the engine work without the
// interpreter lock under the shared side of the database lock, then builds the Python result with
// the interpreter lock held again. Results are detached copies, so building them needs no lock.

#include <pybind11/pybind11.h>

#include <string>

#include <absl/container/inlined_vector.h>

#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/engine_call.h"
#include "python/errors.h"
#include "python/fastcall.h"
#include "python/py_database.h"
#include "python/py_node_edge.h"

namespace tessarn::python {

namespace {
// Set by init_database once the class exists; until then db_of refuses every object.
PyTypeObject* db_type = nullptr;
}  // namespace

// The one place that reads pybind11's private instance layout (pybind11 is pinned to the tested
// range for it): an instance made by TessarnDB.__new__ whose __init__ never ran has no constructed
// value, and the public cast would hand out unconstructed memory for it. TessarnDB has a single
// bound base, so its instances (and those of Python subclasses) always have the simple layout.
const PyTessarnDB& db_of(PyObject* self) {
  // PyObject_TypeCheck also admits Python subclasses. The holder flag is false for an object made
  // by TessarnDB.__new__ alone, so TessarnDB.__new__(TessarnDB).stats() raises TypeError instead
  // of reading unconstructed memory.
  const void* value = nullptr;
  if (db_type && PyObject_TypeCheck(self, db_type)) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    if (inst->simple_layout && inst->simple_holder_constructed) value = inst->simple_value_holder[0];
  }
  if (!value) throw py::type_error("expected an initialized TessarnDB object");
  // The reference points into the instance's stored value and is usable only while self is alive.
  return *static_cast<const PyTessarnDB*>(value);
}

PyTessarnDB::~PyTessarnDB() {
  // The pool is shut down before db is reset, so pooled work ends before this wrapper drops its
  // hold on the database. Both steps may block, so they run with the interpreter lock released.
  release_without_gil([&] {
    pool.shutdown();
    db.reset();  // the last holder closes the database, which takes engine locks
  });
}

Status PyTessarnDB::close() const {
  // Queued asynchronous queries run first: they were accepted while the database was open.
  pool.shutdown();
  // The exclusive side of `lock` waits until no call holds the shared side, so engine calls in
  // flight finish before the database closes.
  std::unique_lock guard(lock);
  return db->close();
}

namespace {

// Plain counters filled in one engine call and then kept by the Python object as a fixed snapshot.
struct PyDbStats {
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint64_t label_count = 0;
  uint64_t property_count = 0;
};

// Label names borrowed from the Python strings, which stay referenced for the call.
using LabelArgs = StrItems;

void labels_from_py(py::handle labels, LabelArgs& out) { str_items_from_py(labels, "labels", out); }

// Keys borrowed like labels; values converted (ValueError at the first failing entry).
struct PropertyArgs {
  // entries[i] borrows its key text from the str in refs[i], so entries must not be used once refs
  // is destroyed.
  absl::InlinedVector<PropertyEntry, 8> entries;
  absl::InlinedVector<py::object, 8> refs;
};

void properties_from_py(py::handle properties, PropertyArgs& out) {
  // Take the pairs first: converting values may run Python code that changes the dict.
  py::dict dict = py::reinterpret_borrow<py::dict>(properties);
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  absl::InlinedVector<py::object, 8> values;
  // Keys are checked in this first pass, so a non-str key is refused before any value's conversion
  // runs Python code.
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) raise_argument_type("properties", "a dict with str keys", key);
    out.refs.push_back(py::reinterpret_borrow<py::object>(key));
    values.push_back(py::reinterpret_borrow<py::object>(value));
  }
  // Views are taken only after the collection loop, from the Python str objects themselves, and
  // refs[i] stays paired with values[i].
  out.entries.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    out.entries.push_back(PropertyEntry{str_from_py(out.refs[i], "properties"), value_from_py(values[i])});
  }
}

// None or a dict; anything else is refused before any work.
bool has_properties(py::handle properties) {
  if (properties.is_none()) return false;
  if (!PyDict_Check(properties.ptr())) raise_argument_type("properties", "dict or None", properties);
  return true;
}

// close() waits for calls in flight, which may need the interpreter lock to finish.
Status close_without_gil(const PyTessarnDB& db) {
  // The guard keeps the interpreter lock released for the whole close and takes it back on return,
  // before the Status reaches Python.
  py::gil_scoped_release release;
  return db.close();
}

SyncPolicy sync_from_py(py::handle mode) {
  if (!PyUnicode_Check(mode.ptr())) raise_argument_type("sync_mode", "str", mode);
  // Matching is exact and case-sensitive: "Always" is refused with ValueError.
  std::string_view text = str_from_py(mode, "sync_mode");
  if (text == "batched") return SyncPolicy::Batched;
  if (text == "always") return SyncPolicy::Always;
  throw py::value_error("sync_mode must be 'batched' or 'always', not '" + std::string(text) + "'");
}

constexpr const char* kSyncModeDoc = R"(When commits reach the disk, for a database on a directory (None in memory).

"batched" (the default): every commit is written to the log before it returns, so a process that
dies loses nothing; the log is forced to disk at most 100 ms or 1,000 records later, which bounds
what a power cut can lose. "always": each commit is on disk before it returns; concurrent commits
share one disk sync.)";

std::shared_ptr<TessarnDB> open_database(py::handle path) {
  // None selects an in-memory database; make_db has already refused any other non-str path.
  Config config = Config::in_memory();
  if (!path.is_none()) {
    std::string_view text = str_from_py(path, "path");
    // A path is used as given: cut at a NUL it would name another directory.
    if (text.find('\0') != std::string_view::npos) throw py::value_error("embedded null character in path");
    config = Config::persistent(std::filesystem::path(std::string(text)));
  }
  // Opening replays the log, which may take a while: other threads go on meanwhile.
  Result<std::shared_ptr<TessarnDB>> db = [&] {
    py::gil_scoped_release release;
    return TessarnDB::with_config(std::move(config));
  }();
  return unwrap(std::move(db));
}

std::unique_ptr<PyTessarnDB> make_db(py::handle path) {
  // The type check comes before the wrapper is allocated or the disk is touched, so TessarnDB(5)
  // fails before any work.
  if (!path.is_none() && !PyUnicode_Check(path.ptr())) raise_argument_type("path", "str or None", path);
  auto self = std::make_unique<PyTessarnDB>();
  // If opening raises, the unique_ptr frees the half-built wrapper.
  self->db = open_database(path);
  return self;
}

// The per-element methods below are plain vectorcall functions: they run once per node or edge,
// and the generic dispatch would cost more than the store work.

PyObject* create_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"labels", "properties"};
  PyObject* a[2];
  // An omitted properties argument leaves a[1] null, which the with_props test below treats like
  // None.
  if (!bind_arguments("create_node", args, nargs, kwnames, names, 2, 1, a)) return nullptr;
  return guarded([&] {
    const PyTessarnDB& py_db = db_of(self);
    LabelArgs label_args;
    // Argument conversion happens here, with the interpreter lock held, because it may run Python
    // code. The lambda below touches only the converted C++ data.
    labels_from_py(a[0], label_args);
    bool with_props = a[1] && has_properties(a[1]);
    PropertyArgs props;
    if (with_props) properties_from_py(a[1], props);
    std::optional<Node> node;
    Result<NodeId> id = call_without_gil(py_db, [&] {
      TessarnDB& db = *py_db.db;
      TessarnDB::Labels labels(label_args.views.data(), label_args.views.size());
      Result<NodeId> created = with_props ? db.create_node_with_props(labels, props.entries) : db.create_node(labels);
      // The node is read back inside the same call, so the returned Node reflects the store right
      // after the create without a second trip through the lock.
      if (created.ok()) node = db.get_node(*created);
      return created;
    });
    // A failed create raises here first. A create that succeeded but cannot be read back becomes
    // RuntimeError below.
    unwrap(std::move(id));
    if (!node) throw std::runtime_error("Failed to create node");
    return new_node_object(std::move(*node));
  });
}

PyObject* create_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"source_id", "target_id", "edge_type", "properties"};
  PyObject* a[4];
  if (!bind_arguments("create_edge", args, nargs, kwnames, names, 4, 3, a)) return nullptr;
  return guarded([&] {
    const PyTessarnDB& py_db = db_of(self);
    // Both ids and the type are converted before the lock is released. `type` borrows the text of
    // the caller's str argument, which is referenced for the whole call.
    NodeId src(id_from_py(a[0], "source_id"));
    NodeId dst(id_from_py(a[1], "target_id"));
    std::string_view type = str_from_py(a[2], "edge_type");
    bool with_props = a[3] && has_properties(a[3]);
    PropertyArgs props;
    if (with_props) properties_from_py(a[3], props);
    std::optional<Edge> edge;
    Result<EdgeId> id = call_without_gil(py_db, [&] {
      TessarnDB& db = *py_db.db;
      // Properties that were None or left out take the plain create_edge overload.
      Result<EdgeId> created = with_props ? db.create_edge_with_props(src, dst, type, props.entries)
                                          : db.create_edge(src, dst, type);
      if (created.ok()) edge = db.get_edge(created.value());
      return created;
    });
    unwrap(std::move(id));
    if (!edge) throw std::runtime_error("Failed to create edge");
    return new_edge_object(std::move(*edge));
  });
}

PyObject* get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"id"};
  PyObject* arg;
  if (!bind_arguments("get_node", args, nargs, kwnames, names, 1, 1, &arg)) return nullptr;
  return guarded([&]() -> PyObject* {
    const PyTessarnDB& py_db = db_of(self);
    NodeId id(id_from_py(arg, "id"));
    std::optional<Node> node = call_without_gil(py_db, [&] {
      return py_db.db->get_node(id);
    });
    // A missing node is None, not an error.
    if (!node) Py_RETURN_NONE;
    return new_node_object(std::move(*node));
  });
}

PyObject* get_edge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"id"};
  PyObject* arg;
  if (!bind_arguments("get_edge", args, nargs, kwnames, names, 1, 1, &arg)) return nullptr;
  return guarded([&]() -> PyObject* {
    const PyTessarnDB& py_db = db_of(self);
    EdgeId id(id_from_py(arg, "id"));
    std::optional<Edge> edge = call_without_gil(py_db, [&] {
      return py_db.db->get_edge(id);
    });
    // A missing edge is None, not an error.
    if (!edge) Py_RETURN_NONE;
    return new_edge_object(std::move(*edge));
  });
}

template <auto F>
constexpr PyCFunction fastcall() {
  // The cast through void (*)() avoids a function-type mismatch warning. The METH_FASTCALL |
  // METH_KEYWORDS flags in the table tell Python the real signature.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// Ends with the all-null entry that init_database's loop stops at. Each docstring starts with a
// signature line, then "--" and a blank line, which Python turns into __text_signature__.
PyMethodDef fast_methods[] = {
    {"create_node", fastcall<create_node>(), METH_FASTCALL | METH_KEYWORDS,
     "create_node(self, labels, properties=None)\n--\n\n"
     "Create a node.\n\n"
     "labels is a list of label names; properties, when given, a dict from str to value.\n"
     "Returns the new Node as stored."},
    {"create_edge", fastcall<create_edge>(), METH_FASTCALL | METH_KEYWORDS,
     "create_edge(self, source_id, target_id, edge_type, properties=None)\n--\n\n"
     "Create an edge between two nodes.\n\n"
     "Both endpoints must be existing nodes. Returns the new Edge as stored."},
    {"get_node", fastcall<get_node>(), METH_FASTCALL | METH_KEYWORDS, "get_node(self, id)\n--\n\nGet a node by ID."},
    {"get_edge", fastcall<get_edge>(), METH_FASTCALL | METH_KEYWORDS, "get_edge(self, id)\n--\n\nGet an edge by ID."},
    {nullptr, nullptr, 0, nullptr},
};

PyDbStats stats(py::handle self_obj) {
  const PyTessarnDB& self = db_of(self_obj.ptr());
  // All four counts come from one call, so they are read during a single hold of the database
  // lock.
  return call_without_gil(self, [&] {
    const LpgStore& store = *self.db->store();
    return PyDbStats{self.db->node_count(), self.db->edge_count(), store.label_count(), store.property_key_count()};
  });
}

constexpr const char* kSetNodePropertyDoc = R"(set_node_property(self, node_id, key, value)
--

Set a property on a node.

Example:
    >>> import tessarn
    >>> db = tessarn.TessarnDB()
    >>> node = db.create_node(["Person"])
    >>> db.set_node_property(node.id, "age", 30)
    >>> db.get_node(node.id)["age"].as_int()
    30)";

constexpr const char* kSetEdgePropertyDoc = R"(set_edge_property(self, edge_id, key, value)
--

Set a property on an edge.

Example:
    >>> import tessarn
    >>> db = tessarn.TessarnDB()
    >>> a, b = db.create_node(["Person"]), db.create_node(["Person"])
    >>> edge = db.create_edge(a.id, b.id, "KNOWS")
    >>> db.set_edge_property(edge.id, "since", 2020)
    >>> db.get_edge(edge.id)["since"].as_int()
    2020)";

constexpr const char* kRemoveNodePropertyDoc = R"(remove_node_property(self, node_id, key)
--

Remove a property from a node.

Returns True if the property existed and was removed, False otherwise.

Example:
    >>> import tessarn
    >>> db = tessarn.TessarnDB()
    >>> node = db.create_node(["Person"], {"age": 30})
    >>> db.remove_node_property(node.id, "age")
    True
    >>> db.remove_node_property(node.id, "age")
    False)";

constexpr const char* kRemoveEdgePropertyDoc = R"(remove_edge_property(self, edge_id, key)
--

Remove a property from an edge.

Returns True if the property existed and was removed, False otherwise.

Example:
    >>> import tessarn
    >>> db = tessarn.TessarnDB()
    >>> a, b = db.create_node(["Person"]), db.create_node(["Person"])
    >>> edge = db.create_edge(a.id, b.id, "KNOWS", {"since": 2020})
    >>> db.remove_edge_property(edge.id, "since")
    True
    >>> db.remove_edge_property(edge.id, "since")
    False)";

}  // namespace

void init_database(py::module_& m) {
  // db_type is recorded right after the class is created, before any method is bound, so every
  // method's db_of check finds it.
  auto cls = py::class_<PyTessarnDB>(m, "TessarnDB", "TessarnDB(path=None)\n--\n\nPython wrapper for TessarnDB.");
  db_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  cls
      .def(py::init([](py::handle path) { return make_db(path); }), py::arg("path") = py::none(),
           "__init__(self, path=None)\n--\n\nPython wrapper for TessarnDB.")
      .def_static(
          "open",
          [](py::handle path) {
            // Called only for its check: open refuses None, while the constructor accepts it for
            // an in-memory database.
            str_from_py(path, "path");
            return make_db(path);
          },
          py::arg("path"), "open(path)\n--\n\nOpen an existing database.")
      .def_property(
          "sync_mode",
          [](py::handle self_obj) -> py::object {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            // No policy, as for an in-memory database, reads back as None.
            std::optional<SyncPolicy> policy = call_without_gil(self, [&] { return self.db->sync_policy(); });
            if (!policy) return py::none();
            return py::str(*policy == SyncPolicy::Always ? "always" : "batched");
          },
          [](py::handle self_obj, py::handle mode) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            SyncPolicy policy = sync_from_py(mode);
            unwrap(call_without_gil(self, [&] { return self.db->set_sync_policy(policy); }));
          },
          kSyncModeDoc)
      .def_property(
          "max_path_expansions",
          [](py::handle self_obj) { return db_of(self_obj.ptr()).max_path_expansions.load(); },
          [](py::handle self_obj, py::handle limit) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            // Only int is accepted, and True passes as an int subclass. A value beyond long long
            // raises Python's OverflowError, and anything below 1 is refused before the atomic
            // store.
            if (!PyLong_Check(limit.ptr())) raise_argument_type("max_path_expansions", "int", limit);
            long long v = PyLong_AsLongLong(limit.ptr());
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (v < 1) throw py::value_error("max_path_expansions must be at least 1");
            // v is at least 1 here, so the cast keeps its value.
            self.max_path_expansions.store(static_cast<uint64_t>(v));
          },
          "How many times an unbounded variable-length edge (-[*]->, -[*2..]->) may extend a path in\n"
          "one query before the query fails (default 10,000,000).")
      .def_property(
          "threads",
          [](py::handle self_obj) { return db_of(self_obj.ptr()).threads.load(); },
          [](py::handle self_obj, py::handle count) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            // Same checks as max_path_expansions: threads = 0 raises ValueError.
            if (!PyLong_Check(count.ptr())) raise_argument_type("threads", "int", count);
            long long v = PyLong_AsLongLong(count.ptr());
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (v < 1) throw py::value_error("threads must be at least 1");
            self.threads.store(static_cast<size_t>(v));
          },
          "How many threads one query may use (default: the machine's cores). Read-only queries\n"
          "run their scan, filters and expansions on that many; results do not depend on it.")
      .def(
          "delete_node",
          [](py::handle self_obj, py::handle id) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            NodeId node(id_from_py(id, "id"));
            // The id is converted with the interpreter lock held; only the engine delete runs
            // without it.
            return unwrap(call_without_gil(self, [&] { return self.db->delete_node(node); }));
          },
          py::arg("id"), "delete_node(self, id)\n--\n\nDelete a node by ID.")
      .def(
          "delete_edge",
          [](py::handle self_obj, py::handle id) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            EdgeId edge(id_from_py(id, "id"));
            return unwrap(call_without_gil(self, [&] { return self.db->delete_edge(edge); }));
          },
          py::arg("id"), "delete_edge(self, id)\n--\n\nDelete an edge by ID.")
      .def(
          "set_node_property",
          [](py::handle self_obj, py::handle id, py::handle key, py::handle value) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            NodeId node(id_from_py(id, "node_id"));
            std::string_view k = str_from_py(key, "key");
            // The value is converted while the interpreter lock is held, since conversion may run
            // Python code. The Value is then moved into the engine call.
            Value v = value_from_py(value);
            unwrap(call_without_gil(self, [&] { return self.db->set_node_property(node, k, std::move(v)); }));
          },
          py::arg("node_id"), py::arg("key"), py::arg("value"), kSetNodePropertyDoc)
      .def(
          "set_edge_property",
          [](py::handle self_obj, py::handle id, py::handle key, py::handle value) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            EdgeId edge(id_from_py(id, "edge_id"));
            std::string_view k = str_from_py(key, "key");
            Value v = value_from_py(value);
            unwrap(call_without_gil(self, [&] { return self.db->set_edge_property(edge, k, std::move(v)); }));
          },
          py::arg("edge_id"), py::arg("key"), py::arg("value"), kSetEdgePropertyDoc)
      .def(
          "remove_node_property",
          [](py::handle self_obj, py::handle id, py::handle key) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            NodeId node(id_from_py(id, "node_id"));
            std::string_view k = str_from_py(key, "key");
            return unwrap(call_without_gil(self, [&] { return self.db->remove_node_property(node, k); }));
          },
          py::arg("node_id"), py::arg("key"), kRemoveNodePropertyDoc)
      .def(
          "remove_edge_property",
          [](py::handle self_obj, py::handle id, py::handle key) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            EdgeId edge(id_from_py(id, "edge_id"));
            std::string_view k = str_from_py(key, "key");
            return unwrap(call_without_gil(self, [&] { return self.db->remove_edge_property(edge, k); }));
          },
          py::arg("edge_id"), py::arg("key"), kRemoveEdgePropertyDoc)
      .def("stats", &stats, "stats(self)\n--\n\nGet database statistics.")
      .def(
          "create_index",
          [](py::handle self_obj, py::handle label, py::handle key) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            // Label and key are copied into owned strings before the engine call.
            std::string l(str_from_py(label, "label"));
            std::string k(str_from_py(key, "key"));
            return unwrap(call_without_gil(self, [&] { return self.db->create_index(l, k); }));
          },
          py::arg("label"), py::arg("key"),
          "create_index(self, label, key)\n--\n\nIndex the property `key` of the nodes labelled `label`, so that "
          "queries\nlooking those nodes up by that property (equality, IN, ranges) seek instead of\nscanning. "
          "Returns False when the index exists already.")
      .def(
          "drop_index",
          [](py::handle self_obj, py::handle label, py::handle key) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            std::string l(str_from_py(label, "label"));
            std::string k(str_from_py(key, "key"));
            return unwrap(call_without_gil(self, [&] { return self.db->drop_index(l, k); }));
          },
          py::arg("label"), py::arg("key"),
          "drop_index(self, label, key)\n--\n\nDrop the index on (label, key). Returns False when there was none.")
      .def(
          "indexes",
          [](py::handle self_obj) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            std::vector<std::pair<std::string, std::string>> declared =
                call_without_gil(self, [&] { return self.db->indexes(); });
            py::list out;
            for (const auto& [label, key] : declared) out.append(py::make_tuple(label, key));
            return out;
          },
          "indexes(self)\n--\n\nThe property indexes, as (label, key) pairs in order.")
      .def(
          "close",
          [](py::handle self_obj) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            unwrap(close_without_gil(self));
          },
          "close(self)\n--\n\nClose the database.")
      .def_property_readonly("node_count",
                             [](py::handle self_obj) {
                               const PyTessarnDB& self = db_of(self_obj.ptr());
                               return call_without_gil(self, [&] { return self.db->node_count(); });
                             })
      .def_property_readonly("edge_count",
                             [](py::handle self_obj) {
                               const PyTessarnDB& self = db_of(self_obj.ptr());
                               // Each count is its own call; stats() reads node and edge counts in
                               // a single call.
                               return call_without_gil(self, [&] { return self.db->edge_count(); });
                             })
      .def(
          "__enter__",
          [](py::object self) {
            const PyTessarnDB& db = db_of(self.ptr());
            call_without_gil(db, [] {});  // a closed database cannot be entered again
            // self is returned unchanged, so `with TessarnDB() as db` binds the same object.
            return self;
          },
          "__enter__(self)\n--\n\n")
      .def(
          "__exit__",
          [](py::handle self_obj, py::handle, py::handle, py::handle) {
            const PyTessarnDB& self = db_of(self_obj.ptr());
            // The database is closed whether or not the with block raised.
            unwrap(close_without_gil(self));
            // Returning False lets any exception from the with block propagate.
            return false;
          },
          py::arg("_exc_type"), py::arg("_exc_val"), py::arg("_exc_tb"),
          "__exit__(self, _exc_type, _exc_val, _exc_tb)\n--\n\n")
      .def("__repr__", [](const PyTessarnDB&) { return "TessarnDB()"; });

  // Each vectorcall function is wrapped as a method descriptor and set on the class, so Python
  // passes the instance as self. The loop ends at the sentinel's null name.
  for (PyMethodDef* def = fast_methods; def->ml_name; ++def) {
    py::object method = py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
    if (!method) throw py::error_already_set();
    cls.attr(def->ml_name) = method;
  }

  // DbStats exists but is not a module attribute: instances come from stats(). The class keeps an
  // extra reference, since the module no longer holds it and the binding layer forgets dead types.
  auto stats_class = py::class_<PyDbStats>(m, "DbStats", "Database statistics.");
  stats_class
      .def_readonly("node_count", &PyDbStats::node_count)
      .def_readonly("edge_count", &PyDbStats::edge_count)
      .def_readonly("label_count", &PyDbStats::label_count)
      .def_readonly("property_count", &PyDbStats::property_count)
      .def("__repr__", [](const PyDbStats& s) {
        // For example "DbStats(nodes=3, edges=2, labels=1, properties=4)".
        return "DbStats(nodes=" + std::to_string(s.node_count) + ", edges=" + std::to_string(s.edge_count) +
               ", labels=" + std::to_string(s.label_count) + ", properties=" + std::to_string(s.property_count) +
               ")";
      });
  stats_class.inc_ref();
  // The attribute must exist here, since py::class_ just added it, so a failure to delete it
  // raises.
  if (PyObject_DelAttrString(m.ptr(), "DbStats") != 0) throw py::error_already_set();
}

}  // namespace tessarn::python
