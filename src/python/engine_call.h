#pragma once
// How a binding runs engine work: arguments are converted first (that may run Python code), then
// the interpreter lock is released, the database's shared lock taken, the work done, and the lock
// taken back to build the Python result. A thread holding the interpreter lock never waits for an
// engine mutex, so engine threads may take the interpreter lock (logging, signal polling) while
// they hold engine locks.
//
// A long call carries a SignalInterrupt: on the main thread it polls Python's pending signals, so
// Ctrl-C stops the call; the handler's exception (KeyboardInterrupt) is then raised by
// raise_if_interrupted / unwrap_call.

#include <pybind11/pybind11.h>

#include <utility>

#include "common/interrupt.h"
#include "common/result.h"
#include "python/errors.h"
#include "python/py_database.h"

namespace tessarn::python {

// An Interrupt whose poller runs Python's signal handlers when the call started on the main thread
// (elsewhere Python runs no handlers, so there is nothing to poll). Constructed with the
// interpreter lock held.
class SignalInterrupt : public Interrupt {
 public:
  SignalInterrupt();
};

// Runs f() without the interpreter lock, under the shared side of the database lock ("Database is
// closed" when it is closed). Must be called with the interpreter lock held.
// The interpreter lock released for a scope: the bare CPython calls, since per-element calls pay
// for this on every node and the binding layer's guard does more.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

template <typename F>
decltype(auto) call_without_gil(const PyTessarnDB& db, F&& f) {
  GilRelease release;
  auto lock = db.read();
  return std::forward<F>(f)();
}

// Whether the interpreter is shutting down: Python code can no longer run, and a thread that takes
// the interpreter lock may be stopped for good.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// Runs f() without the interpreter lock when the calling thread holds it, as it may not from a
// destructor: for letting go of engine objects whose destruction takes engine locks.
template <typename F>
void release_without_gil(F&& f) {
  struct Release {
    PyThreadState* state = PyGILState_Check() ? PyEval_SaveThread() : nullptr;
    ~Release() {
      if (state) PyEval_RestoreThread(state);
    }
  } release;
  std::forward<F>(f)();
}

// After a call that may have stopped on a signal: the handler's pending exception, if any.
inline void raise_if_signalled() {
  if (PyErr_Occurred()) throw py::error_already_set();
}

// unwrap() for results of interruptible calls: a signal's exception wins over the engine's
// "Interrupted" error.
template <typename T>
T unwrap_call(Result<T>&& result) {
  if (!result.ok()) raise_if_signalled();
  return unwrap(std::move(result));
}
inline void unwrap_call(Status&& status) {
  if (!status.ok()) raise_if_signalled();
  unwrap(std::move(status));
}

}  // namespace tessarn::python
