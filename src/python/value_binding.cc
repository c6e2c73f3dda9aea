// Python class `Value`: static constructors, typed accessors, str() as the debug text.

#include <pybind11/pybind11.h>

#include <string>

#include "python/bindings.h"
#include "python/convert.h"
#include "python/py_value.h"

namespace tessarn::python {
namespace {

// Never returns: it raises a TypeError that names the static constructor, its parameter 'v', the
// expected type and the actual type's `__name__`. For example, `Value.integer("3")` gives
// "integer(): argument 'v' must be int, not str".
[[noreturn]] void argument_type_error(const char* function, const char* expected, py::handle v) {
  throw py::type_error(std::string(function) + "(): argument 'v' must be " + expected + ", not " +
                       std::string(py::str(py::type::handle_of(v).attr("__name__"))));
}

PyValue make_boolean(py::handle v) {
  // PyBool_Check accepts only real bool objects, so 1 and 0 are refused. The bool type has just
  // two instances, so comparing the pointer with Py_True is enough.
  if (!PyBool_Check(v.ptr())) argument_type_error("boolean", "bool", v);
  return {Value::boolean(v.ptr() == Py_True)};
}

PyValue make_integer(py::handle v) {
  // PyIndex_Check accepts any object with `__index__`, including bool.
  if (!PyIndex_Check(v.ptr())) argument_type_error("integer", "int", v);
  long long i = PyLong_AsLongLong(v.ptr());
  // -1 is a valid result, so only a pending error marks a failure. A value outside the long long
  // range ends here with Python's OverflowError.
  if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
  return {Value::integer(i)};
}

PyValue make_float(py::handle v) {
  // PyFloat_AsDouble also takes ints and objects with `__float__` or `__index__`, so
  // `Value.float(3)` succeeds. As with integers, -1.0 alone does not signal an error.
  double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    // An int beyond the float range keeps Python's own OverflowError, which says so.
    if (PyLong_Check(v.ptr()) && PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    // The pending error must be cleared before a new exception is thrown. Every other failure,
    // such as a str argument, is reported with the same "must be float" wording.
    PyErr_Clear();
    argument_type_error("float", "float", v);
  }
  return {Value::floating(d)};
}

PyValue make_string(py::handle v) {
  if (!PyUnicode_Check(v.ptr())) argument_type_error("string", "str", v);
  Py_ssize_t len = 0;
  // The length comes from Python rather than from a terminator, so a str with embedded NULs keeps
  // its full text. A str that cannot be encoded as UTF-8 raises through error_already_set.
  const char* text = PyUnicode_AsUTF8AndSize(v.ptr(), &len);
  if (!text) throw py::error_already_set();
  return {Value::string(std::string_view(text, static_cast<size_t>(len)))};
}

template <ValueKind kind>
const Value& expect(const PyValue& self, const char* message) {
  // Each typed accessor checks the kind first. A mismatch becomes a ValueError with the caller's
  // message before as_bool, as_int64, as_float64 or value_to_py ever runs.
  if (self.value.kind() != kind) throw py::value_error(message);
  return self.value;
}

}  // namespace

void init_value(py::module_& m) {
  py::class_<PyValue>(m, "Value", "Python-wrapped Value type.")
      .def_static("null", [] { return PyValue{Value::null()}; }, "null()\n--\n\nCreate a null value.")
      .def_static("boolean", &make_boolean, py::arg("v"), "boolean(v)\n--\n\nCreate a boolean value.")
      .def_static("integer", &make_integer, py::arg("v"), "integer(v)\n--\n\nCreate an integer value.")
      .def_static("float", &make_float, py::arg("v"), "float(v)\n--\n\nCreate a float value.")
      .def_static("string", &make_string, py::arg("v"), "string(v)\n--\n\nCreate a string value.")
      .def("is_null", [](const PyValue& self) { return self.value.is_null(); },
           "is_null(self)\n--\n\nCheck if value is null.")
      .def("as_bool",
           [](const PyValue& self) { return expect<ValueKind::Bool>(self, "Value is not a boolean").as_bool(); },
           "as_bool(self)\n--\n\nGet boolean value.")
      .def("as_int",
           [](const PyValue& self) { return expect<ValueKind::Int64>(self, "Value is not an integer").as_int64(); },
           "as_int(self)\n--\n\nGet integer value.")
      .def("as_float",
           [](const PyValue& self) { return expect<ValueKind::Float64>(self, "Value is not a float").as_float64(); },
           "as_float(self)\n--\n\nGet float value.")
      .def("as_str",
           [](const PyValue& self) {
             return value_to_py(expect<ValueKind::String>(self, "Value is not a string"));
           },
           "as_str(self)\n--\n\nGet string value.")
      .def("__str__", [](const PyValue& self) { return self.value.debug(); })
      .def("__repr__", [](const PyValue& self) { return "Value(" + self.value.debug() + ")"; });
}

}  // namespace tessarn::python
