/*
 * Converts Python argument objects into C++ values for the binding files. A wrong type raises
 * TypeError through raise_argument_type, while a conversion that fails with a Python error already
 * set lets that error propagate. id_from_py turns a NumPy integer into a Python int through
 * __index__ and then calls itself again. str_items_from_py feeds each item of a sequence through
 * walk_items into str_from_py and keeps every item alive in out.refs. NumPy types are recognised
 * by their type name, so NumPy is never imported.
 */
#include "python/args.h"

#include <cstring>

#include "python/sequence.h"

namespace tessarn::python {

void raise_argument_type(const char* arg, const char* expected, py::handle obj) {
  // Only the type's __name__ is used, so the message says e.g. "list", not a qualified name.
  std::string type_name = py::str(py::type::handle_of(obj).attr("__name__"));
  throw py::type_error("argument '" + std::string(arg) + "' must be " + expected + ", not " + type_name);
}

bool is_numpy_bool(PyObject* obj) {
  // Compared by name so that NumPy is never imported here: numpy.bool (NumPy 2) or numpy.bool_.
  const char* name = Py_TYPE(obj)->tp_name;
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

bool is_numpy_integer(PyObject* obj) {
  // The "numpy." prefix together with __index__ support picks out NumPy integer scalars; NumPy
  // bools also support __index__, so they are excluded explicitly.
  return std::strncmp(Py_TYPE(obj)->tp_name, "numpy.", 6) == 0 && PyIndex_Check(obj) && !is_numpy_bool(obj);
}

uint64_t id_from_py(py::handle obj, const char* arg) {
  // Python ints and bools never take this branch, and the recursion ends after one step because
  // PyNumber_Index returns a Python int.
  if (!PyBool_Check(obj.ptr()) && !PyLong_Check(obj.ptr()) && is_numpy_integer(obj.ptr())) {
    // The int is held while it is read: __index__ hands out a new object.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) throw py::error_already_set();
    return id_from_py(index, arg);
  }
  if (PyBool_Check(obj.ptr()) || !PyLong_Check(obj.ptr())) raise_argument_type(arg, "int", obj);
  unsigned long long v = PyLong_AsUnsignedLongLong(obj.ptr());
  // A result of -1 here is 2**64-1, which is a valid id, so only PyErr_Occurred tells a failure (a
  // negative or too large int) apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

std::string_view str_from_py(py::handle obj, const char* arg) {
  if (!PyUnicode_Check(obj.ptr())) raise_argument_type(arg, "str", obj);
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj.ptr(), &len);
  if (!text) throw py::error_already_set();
  return std::string_view(text, static_cast<size_t>(len));
}

void str_items_from_py(py::handle obj, const char* arg, StrItems& out) {
  // A str is itself a sequence of str, so it must be refused before the sequence check.
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) {
    raise_argument_type(arg, "a sequence of str", obj);
  }
  ItemWalk walk = walk_items(
      obj.ptr(),
      [&](size_t n) {
        out.views.reserve(n);
        out.refs.reserve(n);
      },
      [&](PyObject* item) {
        out.views.push_back(str_from_py(item, arg));
        out.refs.push_back(py::reinterpret_borrow<py::object>(item));
        return true;
      });
  if (walk == ItemWalk::NotIterable) raise_argument_type(arg, "a sequence of str", obj);
  if (walk == ItemWalk::Raised) throw py::error_already_set();
}

bool bool_from_py(py::handle obj, const char* arg) {
  if (!PyBool_Check(obj.ptr())) raise_argument_type(arg, "bool", obj);
  return obj.ptr() == Py_True;
}

double float_from_py(py::handle obj, const char* arg) {
  if (obj.is_none() || PyUnicode_Check(obj.ptr())) raise_argument_type(arg, "float", obj);
  double d = PyFloat_AsDouble(obj.ptr());
  // -1.0 is also a legitimate value; only a set error marks failure, and that error is cleared and
  // replaced by a TypeError naming arg.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    raise_argument_type(arg, "float", obj);
  }
  return d;
}

}  // namespace tessarn::python
