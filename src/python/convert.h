#pragma once
// Conversion between Python objects and engine values, both directions. Failures raise ValueError
// (py::value_error) with the conversion's message.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "common/value.h"

namespace tessarn::python {

namespace py = pybind11;

// Lists and maps nested deeper than this fail to convert (either direction) instead of exhausting
// the C stack.
inline constexpr int kMaxNestingDepth = 256;

// Python -> Value by the ordered rules (None, bool, int, float, str, bytes, sequence, dict,
// datetime). Returns nullopt and sets `error` on failure; never leaves a Python error set. Every
// item of a list or dict is held by a strong reference while it is converted, so Python code run
// by the conversion may change the containers freely.
std::optional<Value> try_value_from_py(PyObject* obj, std::string& error);
// Same, raising ValueError on failure.
Value value_from_py(py::handle obj);

// Value -> new Python object; a Timestamp becomes a naive UTC datetime, or None outside years
// 1..9999.
py::object value_to_py(const Value& value);

}  // namespace tessarn::python
