#include "python/algorithm_results.h"

namespace tessarn::python {

py::list new_list(size_t size) {
  return py::reinterpret_steal<py::list>(owned(PyList_New(static_cast<Py_ssize_t>(size))).release());
}

// The one use of a private CPython function in the algorithm bindings. Results of millions of
// entries would otherwise rehash their dict about twenty times while growing; the function is
// exported by the CPython versions we build for, and newer versions fall back to an ordinary dict
// (the same contents, only built more slowly). Covered by the large-result test of the algorithms.
py::dict new_dict(size_t entries) {
#if PY_VERSION_HEX < 0x030D0000
  return py::reinterpret_steal<py::dict>(owned(_PyDict_NewPresized(static_cast<Py_ssize_t>(entries))).release());
#else
  (void)entries;
  return py::reinterpret_steal<py::dict>(owned(PyDict_New()).release());
#endif
}

py::list id_list(const algo::GraphSnapshot& g, const algo::Pos* begin, size_t count) {
  py::list list = new_list(count);
  for (size_t i = 0; i < count; ++i) set_item(list, i, id_object(g, begin[i]));
  return list;
}

py::dict score_dict(const algo::GraphSnapshot& g, const std::vector<double>& scores) {
  py::dict dict = new_dict(scores.size());
  for (algo::Pos p = 0; p < scores.size(); ++p) put(dict, id_object(g, p), float_object(scores[p]));
  return dict;
}

}  // namespace tessarn::python
