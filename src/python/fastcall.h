#pragma once
// Argument binding for the few methods written directly against the CPython vectorcall protocol
// (the per-element hot paths, where the generic binding layer's dispatch costs more than the work).

#include <Python.h>

#include <cstddef>
#include <exception>

namespace tessarn::python {

// Binds positional `args` and keyword `kwnames` to `names` (in order) into `out`; the first
// `required` names are mandatory, the rest default to nullptr. Returns false with a TypeError set
// on a missing, duplicate, surplus or unknown argument.
bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    const char* const* names, size_t count, size_t required, PyObject** out);

// Sets the Python error for an exception thrown by the binding helpers (argument checks,
// conversions, mapped engine errors). Always returns nullptr, for `return fail();` in catch blocks.
PyObject* set_python_error(std::exception_ptr error);

// Runs `body` (returning a new reference) and turns a thrown binding exception into the Python
// error, so a CPython entry point never lets a C++ exception escape.
template <typename F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return set_python_error(std::current_exception());
  }
}

}  // namespace tessarn::python
