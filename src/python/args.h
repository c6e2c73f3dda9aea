#pragma once
// Argument checks shared by the binding files, so every class refuses bad input the same way.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarn::python {

namespace py = pybind11;

// An identifier: a Python int within 0..2**64-1. A negative or oversized int raises OverflowError,
// anything else TypeError naming `arg`.
uint64_t id_from_py(py::handle obj, const char* arg);

// A required str argument, as UTF-8 (valid while `obj` lives); TypeError naming `arg` otherwise.
std::string_view str_from_py(py::handle obj, const char* arg);

// A sequence of str (a single str is refused); TypeError naming `arg` otherwise.
std::vector<std::string> str_list_from_py(py::handle obj, const char* arg);

// A required bool (exactly True or False); TypeError naming `arg` otherwise.
bool bool_from_py(py::handle obj, const char* arg);

// A float (an int is accepted, None is not); TypeError naming `arg` otherwise.
double float_from_py(py::handle obj, const char* arg);

// TypeError "argument '<arg>' must be <expected>, not <type name>".
[[noreturn]] void raise_argument_type(const char* arg, const char* expected, py::handle obj);

}  // namespace tessarn::python
