#pragma once
// Building the Python results of the algorithm methods: ints, floats, lists and dicts made straight
// from a snapshot's positions.
//
// One ownership rule: every helper returns a new reference wrapped in a py::object (or py::list /
// py::dict), so each reference has exactly one owner and is released on every path, exceptions
// included. A NULL from CPython (out of memory) becomes the pending Python error, thrown as
// py::error_already_set.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/snapshot.h"

namespace tessarn::python {

namespace py = pybind11;

// Takes over a new reference; throws the pending Python error for NULL.
inline py::object owned(PyObject* o) {
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

inline py::object id_object(const algo::GraphSnapshot& g, algo::Pos p) {
  return owned(PyLong_FromUnsignedLongLong(g.id(p).value));
}
inline py::object count_object(uint64_t v) { return owned(PyLong_FromUnsignedLongLong(v)); }
inline py::object float_object(double v) { return owned(PyFloat_FromDouble(v)); }

// A list of `size` empty slots; fill every slot with set_item before handing it out.
py::list new_list(size_t size);
inline void set_item(py::list& list, size_t i, py::object value) {
  PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), value.release().ptr());
}

// An empty dict with room for `entries` entries (see algorithm_results.cc).
py::dict new_dict(size_t entries);
// dict[key] = value; both stay owned by the caller.
inline void put(py::dict& dict, const py::object& key, const py::object& value) {
  if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

// [node id, ...] for `count` positions from `begin`.
py::list id_list(const algo::GraphSnapshot& g, const algo::Pos* begin, size_t count);
inline py::list id_list(const algo::GraphSnapshot& g, const std::vector<algo::Pos>& positions) {
  return id_list(g, positions.data(), positions.size());
}

// {node id: score} over the enumerated positions (one score per position).
py::dict score_dict(const algo::GraphSnapshot& g, const std::vector<double>& scores);

// {node id: number} over the enumerated positions (one number per position).
template <typename Number>
py::dict number_dict(const algo::GraphSnapshot& g, const std::vector<Number>& numbers) {
  py::dict dict = new_dict(numbers.size());
  for (algo::Pos p = 0; p < numbers.size(); ++p) put(dict, id_object(g, p), count_object(numbers[p]));
  return dict;
}

}  // namespace tessarn::python
