// Python classes `Node` and `Edge`: read-only accessors over a snapshot view.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <new>
#include <string>

#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/fastcall.h"
#include "python/py_node_edge.h"
#include "python/py_value.h"

namespace tessarn::python {
namespace {

// Each instance is a Python object header followed by the C++ view stored inline; the type's basic
// size is sizeof(ViewObject<View>), so the view lives inside the memory tp_alloc hands out and
// must be constructed and destroyed by hand.
template <typename View>
struct ViewObject {
  PyObject_HEAD
  View view;
};
using NodeObject = ViewObject<Node>;
using EdgeObject = ViewObject<Edge>;

// These stay null until init_node and init_edge register the types; node_from_py and edge_from_py
// test for that and answer nullptr.
PyTypeObject* node_type = nullptr;
PyTypeObject* edge_type = nullptr;

// A plain cast with no type check: callers must already know that `self` is an object of the
// matching type.
template <typename View>
View& view_of(PyObject* self) {
  return reinterpret_cast<ViewObject<View>*>(self)->view;
}

// tp_alloc returns raw memory with no C++ object in it, so the view is moved in by placement new.
// When allocation fails, nullptr comes back with the Python error left set, and `view` is not
// moved from.
template <typename View>
PyObject* new_view_object(PyTypeObject* type, View&& view) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  new (&view_of<View>(obj)) View(std::move(view));
  return obj;
}

// The view's destructor runs first because tp_free only releases memory. The type is read
// beforehand because `self` is gone after tp_free. Instances of a heap type hold a reference to
// it, which is dropped last.
template <typename View>
void view_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  view_of<View>(self).~View();
  type->tp_free(self);
  Py_DECREF(type);
}

// Wraps a copy of the value in PyValue; release() hands the caller a new reference.
PyObject* value_object(const Value& v) { return py::cast(PyValue{v}).release().ptr(); }

// Keys keep their exact byte length; if two properties share a key, the later one replaces the
// earlier one in the dict.
PyObject* properties_dict(const PropertyList& properties) {
  return guarded([&] {
    py::dict out;
    for (const auto& [key, value] : properties) {
      py::str k(key.text().data(), key.text().size());
      out[k] = value_to_py(value);
    }
    return out.release().ptr();
  });
}

// get(key): a Value or None.
template <typename View>
PyObject* view_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // bind_arguments takes exactly one argument, by position or as key=. A missing property gives
  // None here, while node["x"] raises KeyError.
  static const char* const names[] = {"key"};
  PyObject* key;
  if (!bind_arguments("get", args, nargs, kwnames, names, 1, 1, &key)) return nullptr;
  return guarded([&]() -> PyObject* {
    const Value* v = view_of<View>(self).get_property(str_from_py(key, "key"));
    if (!v) Py_RETURN_NONE;
    return value_object(*v);
  });
}

template <typename View>
PyObject* view_subscript(PyObject* self, PyObject* key) {
  return guarded([&]() -> PyObject* {
    // The name is kept as a view so the KeyError message can quote it, e.g. "Property 'age' not
    // found".
    std::string_view k = str_from_py(key, "key");
    const Value* v = view_of<View>(self).get_property(k);
    if (!v) throw py::key_error("Property '" + std::string(k) + "' not found");
    return value_object(*v);
  });
}

// Follows the sq_contains protocol: 1 or 0 as the answer, or -1 with a Python error set once an
// exception has been turned into one.
template <typename View>
int view_contains(PyObject* self, PyObject* key) {
  try {
    return view_of<View>(self).get_property(str_from_py(key, "key")) != nullptr;
  } catch (...) {
    set_python_error(std::current_exception());
    return -1;
  }
}

template <typename View>
PyObject* view_properties(PyObject* self, PyObject*) {
  return properties_dict(view_of<View>(self).properties);
}

constexpr const char* kPropertiesDoc =
    "properties(self)\n--\n\n"
    "Get all properties as a dictionary.\n\n"
    "Raises:\n"
    "    MemoryError: only when memory for the Python dict cannot be allocated.";
constexpr const char* kGetDoc = "get(self, key)\n--\n\nGet a property value.";

// The explicit length keeps embedded NUL bytes. Bytes that are not valid UTF-8 give nullptr with
// the error set.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// --- Node ---

PyObject* node_id(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(view_of<Node>(self).id.value); }

PyObject* node_labels(PyObject* self, void*) {
  const auto& labels = view_of<Node>(self).labels;
  // PyList_New leaves every slot empty. If a label fails midway, Py_DECREF on the partly filled
  // list frees the strings already stored.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(labels.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < labels.size(); ++i) {
    PyObject* s = text(labels[i]);
    if (!s) {
      Py_DECREF(list);
      return nullptr;
    }
    // PyList_SET_ITEM takes over the reference to `s`, so no decref is needed for it afterwards.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), s);
  }
  return list;
}

PyObject* node_has_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"label"};
  PyObject* label;
  if (!bind_arguments("has_label", args, nargs, kwnames, names, 1, 1, &label)) return nullptr;
  return guarded([&] { return PyBool_FromLong(view_of<Node>(self).has_label(str_from_py(label, "label"))); });
}

// Labels Person and Admin with id 7 give "(:Person:Admin {id: 7})"; a node with no labels gives
// "(: {id: 7})".
PyObject* node_str(PyObject* self) {
  const Node& node = view_of<Node>(self);
  std::string out = "(:";
  for (size_t i = 0; i < node.labels.size(); ++i) {
    if (i) out += ':';
    out += node.labels[i];
  }
  out += " {id: " + std::to_string(node.id.value) + "})";
  return text(out);
}

PyObject* node_repr(PyObject* self) {
  const Node& node = view_of<Node>(self);
  // Properties are never shown, only "{...}", so the repr's length grows with the labels alone.
  std::string out = "Node(id=" + std::to_string(node.id.value) + ", labels=[";
  for (size_t i = 0; i < node.labels.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, node.labels[i]);
  }
  out += "], properties={...})";
  return text(out);
}

// Every entry has a null setter, which makes these attributes read-only. The all-null entry ends
// the table.
PyGetSetDef node_getset[] = {
    {"id", node_id, nullptr, "Get the node ID.", nullptr},
    {"labels", node_labels, nullptr, "Get the node labels.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The fastcall functions are cast through void(*)() to fit the PyCFunction field. METH_FASTCALL |
// METH_KEYWORDS makes Python call them with the vector-and-kwnames signature.
PyMethodDef node_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(view_get<Node>)),
     METH_FASTCALL | METH_KEYWORDS, kGetDoc},
    {"properties", view_properties<Node>, METH_NOARGS, kPropertiesDoc},
    {"has_label", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(node_has_label)),
     METH_FASTCALL | METH_KEYWORDS, "has_label(self, label)\n--\n\nCheck if node has a label."},
    {nullptr, nullptr, 0, nullptr},
};

// mp_subscript supports node["name"] and sq_contains supports "name" in node; both look up
// properties, not labels.
PyType_Slot node_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python-wrapped Node.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(view_dealloc<Node>)},
    {Py_tp_getset, node_getset},
    {Py_tp_methods, node_methods},
    {Py_mp_subscript, reinterpret_cast<void*>(view_subscript<Node>)},
    {Py_sq_contains, reinterpret_cast<void*>(view_contains<Node>)},
    {Py_tp_str, reinterpret_cast<void*>(node_str)},
    {Py_tp_repr, reinterpret_cast<void*>(node_repr)},
    {0, nullptr},
};

// Disallowing instantiation means Python code cannot call tessarn.Node(); instances come only from
// new_node_object.
PyType_Spec node_type_def = {"tessarn.Node", sizeof(NodeObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, node_slots};

// --- Edge ---

PyObject* edge_id(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(view_of<Edge>(self).id.value); }
PyObject* edge_type_name(PyObject* self, void*) { return text(view_of<Edge>(self).edge_type); }
PyObject* edge_source(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(view_of<Edge>(self).src.value); }
PyObject* edge_target(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(view_of<Edge>(self).dst.value); }

// An edge of type KNOWS with id 3 prints as "()-[:KNOWS]->() (id=3)"; its endpoints appear only in
// the repr.
PyObject* edge_str(PyObject* self) {
  const Edge& edge = view_of<Edge>(self);
  return text("()-[:" + edge.edge_type + "]->() (id=" + std::to_string(edge.id.value) + ")");
}

PyObject* edge_repr(PyObject* self) {
  const Edge& edge = view_of<Edge>(self);
  return text("Edge(id=" + std::to_string(edge.id.value) + ", type='" + edge.edge_type +
              "', source=" + std::to_string(edge.src.value) + ", target=" + std::to_string(edge.dst.value) + ")");
}

PyGetSetDef edge_getset[] = {
    {"id", edge_id, nullptr, "Get the edge ID.", nullptr},
    {"edge_type", edge_type_name, nullptr, "Get the edge type.", nullptr},
    {"source_id", edge_source, nullptr, "Get the source node ID.", nullptr},
    {"target_id", edge_target, nullptr, "Get the target node ID.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef edge_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(view_get<Edge>)),
     METH_FASTCALL | METH_KEYWORDS, kGetDoc},
    {"properties", view_properties<Edge>, METH_NOARGS, kPropertiesDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot edge_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python-wrapped Edge.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(view_dealloc<Edge>)},
    {Py_tp_getset, edge_getset},
    {Py_tp_methods, edge_methods},
    {Py_mp_subscript, reinterpret_cast<void*>(view_subscript<Edge>)},
    {Py_sq_contains, reinterpret_cast<void*>(view_contains<Edge>)},
    {Py_tp_str, reinterpret_cast<void*>(edge_str)},
    {Py_tp_repr, reinterpret_cast<void*>(edge_repr)},
    {0, nullptr},
};

PyType_Spec edge_type_def = {"tessarn.Edge", sizeof(EdgeObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, edge_slots};

// PyModule_AddObject takes over a reference only when it succeeds, so the extra reference is taken
// before the call and dropped again if the call fails.
PyTypeObject* register_type(py::module_& m, PyType_Spec& type_def, const char* name) {
  PyObject* type = PyType_FromSpec(&type_def);
  if (!type) throw py::error_already_set();
  // The module attribute holds one reference; the static pointer keeps its own for the process.
  Py_INCREF(type);
  if (PyModule_AddObject(m.ptr(), name, type) != 0) {
    Py_DECREF(type);
    throw py::error_already_set();
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

// Returns a new reference, or nullptr with the Python error set; init_node must have run first.
PyObject* new_node_object(Node&& node) { return new_view_object(node_type, std::move(node)); }
PyObject* new_edge_object(Edge&& edge) { return new_view_object(edge_type, std::move(edge)); }

// reinterpret_steal adopts the new reference without adding another, and a null result becomes the
// pending Python exception.
py::object node_to_py(Node&& node) {
  PyObject* obj = new_node_object(std::move(node));
  if (!obj) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
}

py::object edge_to_py(Edge&& edge) {
  PyObject* obj = new_edge_object(std::move(edge));
  if (!obj) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
}

// The returned pointer points into the Python object itself and is valid only while `obj` stays
// alive.
const Node* node_from_py(py::handle obj) {
  return node_type && PyObject_TypeCheck(obj.ptr(), node_type) ? &view_of<Node>(obj.ptr()) : nullptr;
}

const Edge* edge_from_py(py::handle obj) {
  return edge_type && PyObject_TypeCheck(obj.ptr(), edge_type) ? &view_of<Edge>(obj.ptr()) : nullptr;
}

void init_node(py::module_& m) { node_type = register_type(m, node_type_def, "Node"); }

void init_edge(py::module_& m) { edge_type = register_type(m, edge_type_def, "Edge"); }

}  // namespace tessarn::python
