#pragma once
// Argument checks shared by the binding files, so every class refuses bad input the same way.

#include <pybind11/pybind11.h>

#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarn::python {

namespace py = pybind11;

// An identifier: a Python int (or a NumPy integer) within 0..2**64-1. A negative or oversized int
// raises OverflowError, anything else TypeError naming `arg`.
uint64_t id_from_py(py::handle obj, const char* arg);

// NumPy scalar types, recognised by their type's name so that NumPy is never imported for the test.
bool is_numpy_bool(PyObject* obj);
bool is_numpy_integer(PyObject* obj);

// A required str argument, as UTF-8 (valid while `obj` lives); TypeError naming `arg` otherwise.
std::string_view str_from_py(py::handle obj, const char* arg);

// The texts of a sequence of str, borrowed from the str objects, which `refs` keeps alive for as
// long as the views are used (later conversions may run Python code that frees the caller's
// items, and a user sequence hands out fresh objects).
struct StrItems {
  absl::InlinedVector<std::string_view, 4> views;
  absl::InlinedVector<py::object, 4> refs;
};

// Any sequence of str (a single str is refused): TypeError naming `arg` for anything else or for an
// item that is not a str; ValueError when the sequence's __len__ disagrees with its items; an
// exception raised by the sequence itself propagates.
void str_items_from_py(py::handle obj, const char* arg, StrItems& out);

// A required bool (exactly True or False); TypeError naming `arg` otherwise.
bool bool_from_py(py::handle obj, const char* arg);

// A float (an int is accepted, None is not); TypeError naming `arg` otherwise.
double float_from_py(py::handle obj, const char* arg);

// TypeError "argument '<arg>' must be <expected>, not <type name>".
[[noreturn]] void raise_argument_type(const char* arg, const char* expected, py::handle obj);

}  // namespace tessarn::python
