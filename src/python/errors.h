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
};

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
