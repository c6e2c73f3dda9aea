#include "python/engine_call.h"

#include <pythread.h>

namespace tessarn::python {

namespace {

unsigned long main_thread_ident() {
  static const unsigned long ident =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  return ident;
}

// Takes the interpreter lock for a moment and runs pending signal handlers; an exception they
// raise stays pending for raise_if_signalled.
bool poll_signals(void*) {
  PyGILState_STATE state = PyGILState_Ensure();
  bool stop = PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
  PyGILState_Release(state);
  return stop;
}

}  // namespace

SignalInterrupt::SignalInterrupt()
    : Interrupt(PyThread_get_thread_ident() == main_thread_ident() ? &poll_signals : nullptr, nullptr) {}

}  // namespace tessarn::python
