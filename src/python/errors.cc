#include "python/errors.h"

namespace tessarn::python {

PyTessarnError PyTessarnError::from(const Error& error) {
  if (const QueryError* q = error.query_error()) return {Kind::Query, q->render()};
  if (const TransactionError* t = error.transaction_error()) return {Kind::Transaction, t->render()};
  return {Kind::Database, error.render()};
}

// The exception is set with the message's full length: a message can hold a NUL byte (a query's
// text is quoted in its syntax errors), and a C++ exception's what() would end the text there.
void PyTessarnError::raise() const {
  PyObject* type = kind == Kind::Conversion ? PyExc_ValueError : PyExc_RuntimeError;
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) throw py::error_already_set();
  PyErr_SetObject(type, text.ptr());
  throw py::error_already_set();
}

}  // namespace tessarn::python
