#pragma once
// The Python layer's error type and its mapping to Python exceptions: query and transaction
// errors raise RuntimeError with their own text, every other engine error RuntimeError with the
// full rendered Error, conversion failures ValueError.

#include <pybind11/pybind11.h>

#include <string>

#include "common/result.h"

namespace tessarn::python {

namespace py = pybind11;

struct PyTessarnError {
  enum class Kind { Database, Query, Conversion, Transaction };
  Kind kind;
  std::string message;

  static PyTessarnError from(const Error& error);
  // Throws the matching Python exception (as a pybind11 exception).
  [[noreturn]] void raise() const;
  // The matching Python exception as an object, for handing to a future.
  py::object exception() const;
};

// Messages for running out of memory: a bare MemoryError tells the user nothing, and a request too
// large to allocate (std::length_error, such as "vector::reserve") is the same condition.
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kAllocationTooLarge = "Out of memory: a requested size is too large to allocate";

// Makes the binding layer raise MemoryError with the messages above for std::bad_alloc and
// std::length_error thrown by any bound function. Called once when the module is created.
void register_error_translators();

// The str() of the pending Python exception, or its type name when that is empty; clears it.
std::string take_python_error_text();

[[noreturn]] inline void raise_error(const Error& error) { PyTessarnError::from(error).raise(); }

// The value of a successful result, or the mapped Python exception.
template <typename T>
T unwrap(Result<T>&& result) {
  if (!result.ok()) raise_error(result.error());
  return std::move(result).value();
}
inline void unwrap(Status&& status) {
  if (!status.ok()) raise_error(status.error());
}

}  // namespace tessarn::python
