#include "python/sequence.h"

#include <algorithm>
#include <string>

#include <pybind11/pybind11.h>

namespace tessarn::python {
namespace {

// The length `obj` claims through __len__, or -1 when it has none or __len__ fails (the walk then
// relies on iteration alone).
Py_ssize_t claimed_length(PyObject* obj) {
  PySequenceMethods* seq = Py_TYPE(obj)->tp_as_sequence;
  PyMappingMethods* map = Py_TYPE(obj)->tp_as_mapping;
  if (!(seq && seq->sq_length) && !(map && map->mp_length)) return -1;
  Py_ssize_t n = PyObject_Size(obj);
  if (n < 0) PyErr_Clear();
  return n;
}

void raise_mismatch(Py_ssize_t claimed, Py_ssize_t seen, bool more) {
  std::string text = "Sequence length mismatch: __len__ returned " + std::to_string(claimed) +
                     " but iteration gave " + (more ? "more than " : "") + std::to_string(more ? claimed : seen) +
                     " items";
  PyErr_SetString(PyExc_ValueError, text.c_str());
}

}  // namespace

ItemWalk walk_items(PyObject* obj, absl::FunctionRef<void(size_t)> reserve,
                    absl::FunctionRef<bool(PyObject*)> visit) {
  // Owned references are released on every exit, including an exception thrown by `visit`.
  auto iter = pybind11::reinterpret_steal<pybind11::object>(PyObject_GetIter(obj));
  if (!iter) {
    PyErr_Clear();
    return ItemWalk::NotIterable;
  }
  // Exact lists and tuples report their true size; a list changed by Python code during the walk is
  // still iterated safely by its own iterator.
  bool trusted = PyList_CheckExact(obj) || PyTuple_CheckExact(obj);
  Py_ssize_t claimed = trusted ? PyObject_Size(obj) : claimed_length(obj);
  reserve(claimed > 0 ? std::min(static_cast<size_t>(claimed), kMaxReservedItems) : 0);
  Py_ssize_t seen = 0;
  while (auto item = pybind11::reinterpret_steal<pybind11::object>(PyIter_Next(iter.ptr()))) {
    ++seen;
    if (!trusted && claimed >= 0 && seen > claimed) {
      raise_mismatch(claimed, seen, true);
      return ItemWalk::Raised;
    }
    if (!visit(item.ptr())) return ItemWalk::Stopped;
  }
  if (PyErr_Occurred()) return ItemWalk::Raised;
  if (!trusted && claimed >= 0 && seen != claimed) {
    raise_mismatch(claimed, seen, false);
    return ItemWalk::Raised;
  }
  return ItemWalk::Done;
}

}  // namespace tessarn::python
