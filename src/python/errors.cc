#include "python/errors.h"

#include <new>
#include <stdexcept>

namespace tessarn::python {

PyTessarnError PyTessarnError::from(const Error& error) {
  if (const QueryError* q = error.query_error()) return {Kind::Query, q->render()};
  if (const TransactionError* t = error.transaction_error()) return {Kind::Transaction, t->render()};
  return {Kind::Database, error.render()};
}

namespace {

// The message is decoded with its full length: it can hold a NUL byte (a query's text is quoted
// in its syntax errors), and a C++ exception's what() would end the text there.
py::object message_text(const std::string& message) {
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) throw py::error_already_set();
  return text;
}

PyObject* exception_type(PyTessarnError::Kind kind) {
  return kind == PyTessarnError::Kind::Conversion ? PyExc_ValueError : PyExc_RuntimeError;
}

}  // namespace

py::object PyTessarnError::exception() const {
  return py::reinterpret_borrow<py::object>(exception_type(kind))(message_text(message));
}

void PyTessarnError::raise() const {
  PyErr_SetObject(exception_type(kind), message_text(message).ptr());
  throw py::error_already_set();
}

void register_error_translators() {
  py::register_exception_translator([](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
    } catch (const std::length_error&) {
      PyErr_SetString(PyExc_MemoryError, kAllocationTooLarge);
    }
  });
}

std::string take_python_error_text() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string text;
  if (value) {
    if (PyObject* s = PyObject_Str(value)) {
      if (const char* utf8 = PyUnicode_AsUTF8(s)) text = utf8;
      Py_DECREF(s);
    }
  }
  // An exception without a message (a bare MemoryError) is named by its type instead.
  if (text.empty() && type && PyType_Check(type)) text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyErr_Clear();  // also drops an error raised by str() itself
  return text;
}

}  // namespace tessarn::python
