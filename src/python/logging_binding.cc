// Routes the engine's diagnostic events to Python's logging, logger "tessarn", with the GIL held.

#include <pybind11/pybind11.h>

#include <string>

#include "common/diagnostics.h"
#include "python/bindings.h"
#include "python/engine_call.h"

namespace tessarn::python {
namespace {

void log_to_python(LogLevel level, std::string_view message) {
  // During interpreter shutdown Python code can no longer run: fall back to stderr.
  if (!Py_IsInitialized() || interpreter_finalizing()) {
    log_to_stderr(level, message);
    return;
  }
  py::gil_scoped_acquire gil;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);  // never disturb an exception in flight
  try {
    py::object logger = py::module_::import("logging").attr("getLogger")("tessarn");
    static constexpr const char* kMethods[] = {"debug", "info", "warning", "error"};
    logger.attr(kMethods[static_cast<int>(level)])(std::string(message));
  } catch (const py::error_already_set&) {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace

void init_logging(py::module_&) { set_log_sink(&log_to_python); }

}  // namespace tessarn::python
