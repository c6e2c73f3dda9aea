#pragma once
// Argument checks of the algorithm methods, beyond the type checks of python/args.h: optional ids,
// property names, and float arguments whose value makes no sense (NaN, out of range), refused
// with a ValueError that names the argument.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessarn::python {

namespace py = pybind11;

// A property-name argument (`weight`, `capacity`, `cost`): a str, or None for no property;
// TypeError naming `arg` otherwise.
std::optional<std::string> property_name_from_py(py::handle obj, const char* arg);

// An optional id or count (`target`, `start`, `k`): an int, or None for none.
std::optional<uint64_t> optional_id_from_py(py::handle obj, const char* arg);

// A float in [0, 1]: ValueError "<arg> must be between 0 and 1, not <value>" otherwise.
double fraction_from_py(py::handle obj, const char* arg);
// A float greater than 0: ValueError "<arg> must be greater than 0, not <value>" otherwise.
double positive_from_py(py::handle obj, const char* arg);
// A finite float: ValueError "<arg> must be finite, not <value>" otherwise.
double finite_from_py(py::handle obj, const char* arg);

}  // namespace tessarn::python
