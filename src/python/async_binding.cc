// `TessarnDB.execute_async` and the classes `AsyncQueryResult` and `AsyncQueryResultIter`.
//
// The call converts its arguments, creates a future on the running asyncio loop and queues the
// query on the database's worker pool. The worker runs it without the interpreter lock, then takes
// the lock only to hand the outcome to the loop (call_soon_threadsafe); the loop's thread converts
// it and completes the future, unless the future was cancelled meanwhile. Cancelling the future
// requests the query's interrupt, so the query stops early.
//
// Python objects are released only with the interpreter lock held. When the outcome cannot be
// handed over (the loop is closed, the interpreter is shutting down), the worker leaks its
// references rather than run Python finalizers on a pool thread.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/engine_call.h"
#include "python/errors.h"
#include "python/fastcall.h"
#include "python/py_database.h"
#include "python/py_query_result.h"

namespace tessarn::python {
namespace {

using Rows = std::vector<std::vector<Value>>;

struct PyAsyncQueryResult {
  std::vector<std::string> columns;
  Rows rows;
};

struct PyAsyncQueryResultIter {
  Rows rows;
  uint64_t index = 0;
};

py::list row_to_py(const std::vector<Value>& row) {
  py::list out(row.size());
  for (size_t i = 0; i < row.size(); ++i) PyList_SET_ITEM(out.ptr(), i, value_to_py(row[i]).release().ptr());
  return out;
}

// What the worker found: the engine's result, or the description of a task that failed.
struct Outcome {
  std::optional<Result<QueryResult>> result;
  std::string failure;
};

// One queued query. The Python members are touched only with the interpreter lock held.
struct AsyncQuery {
  std::string query;
  ParamMap params;
  bool with_params = false;
  std::shared_ptr<Interrupt> interrupt;
  py::object loop;
  py::object future;
};

// In the loop's thread: the future gets the outcome, unless it is done already (cancelled).
void complete_future(const py::object& future, const Outcome& outcome) {
  try {
    if (future.attr("done")().cast<bool>()) return;
    if (!outcome.result) {
      future.attr("set_exception")(py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(outcome.failure));
    } else if (!outcome.result->ok()) {
      future.attr("set_exception")(PyTessarnError::from(outcome.result->error()).exception());
    } else {
      const QueryResult& r = outcome.result->value();
      future.attr("set_result")(py::cast(PyAsyncQueryResult{r.columns, r.rows}));
    }
  } catch (py::error_already_set& e) {
    // Converting failed (out of memory): the awaiting code gets that error instead of waiting
    // forever. If even this fails, the loop reports the callback's exception.
    future.attr("set_exception")(e.value());
  } catch (const std::exception& e) {
    future.attr("set_exception")(py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what()));
  }
}

// On the worker, after the query: hands the outcome to the loop's thread.
void deliver(AsyncQuery& call, std::shared_ptr<Outcome> outcome) {
  if (!Py_IsInitialized() || interpreter_finalizing()) {
    call.loop.release();
    call.future.release();
    return;
  }
  py::gil_scoped_acquire gil;
  py::object loop = std::move(call.loop);
  py::object future = std::move(call.future);
  try {
    py::cpp_function complete([future, outcome] { complete_future(future, *outcome); });
    loop.attr("call_soon_threadsafe")(complete);
  } catch (py::error_already_set&) {
    // The loop is closed: nobody can await the future any more. Its finalizers (and whatever
    // they free) must not run on this thread, so the references are leaked.
    loop.release();
    future.release();
  }
}

void run_on_worker(const PyTessarnDB& py_db, AsyncQuery& call) {
  auto outcome = std::make_shared<Outcome>();
  try {
    auto lock = py_db.read();
    outcome->result.emplace(py_db.db->run(call.query, call.with_params ? &call.params : nullptr,
                                          RunOptions{.with_entities = false,
                                                     .interrupt = call.interrupt.get(),
                                                     .max_path_expansions = py_db.max_path_expansions.load(),
                                                     .threads = py_db.threads.load()}));
  } catch (const std::exception& e) {
    outcome->failure = e.what();
  } catch (...) {
    outcome->failure = "Asynchronous query failed";
  }
  deliver(call, std::move(outcome));
}

PyObject* execute_async(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"query", "params"};
  PyObject* a[2];
  if (!bind_arguments("execute_async", args, nargs, kwnames, names, 2, 1, a)) return nullptr;
  return guarded([&] {
    const PyTessarnDB& py_db = db_of(self);
    auto call = std::make_shared<AsyncQuery>();
    call->query = std::string(str_from_py(a[0], "query"));
    if (a[1] && a[1] != Py_None && !PyDict_Check(a[1])) raise_argument_type("params", "dict or None", a[1]);
    call->with_params = params_from_py(a[1], call->params);
    call->loop = py::module_::import("asyncio").attr("get_running_loop")();
    if (!py_db.db->is_open()) throw std::runtime_error("Database is closed");
    call->future = call->loop.attr("create_future")();
    call->interrupt = std::make_shared<Interrupt>();
    call->future.attr("add_done_callback")(py::cpp_function([interrupt = call->interrupt](py::handle future) {
      if (future.attr("cancelled")().cast<bool>()) interrupt->request();
    }));
    py::object future = call->future;
    // Closing the database may be draining the pool right now: then it refuses the task.
    if (!py_db.pool.submit([call, &py_db] { run_on_worker(py_db, *call); })) {
      throw std::runtime_error("Database is closed");
    }
    return future.release().ptr();
  });
}

template <auto F>
constexpr PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef execute_async_def = {
    "execute_async", fastcall<execute_async>(), METH_FASTCALL | METH_KEYWORDS,
    "execute_async(self, query, params=None)\n--\n\n"
    "Execute a GQL query asynchronously.\n\n"
    "This method returns a Python awaitable that can be used with asyncio.\n"
    "The query runs on the database's worker threads; the awaitable gives an\n"
    "AsyncQueryResult, whose rows are lists with identifiers in node and edge columns.\n"
    "Cancelling the awaitable stops the query.\n\n"
    "Example:\n"
    "    >>> import asyncio, tessarn\n"
    "    >>> db = tessarn.TessarnDB()\n"
    "    >>> async def names():\n"
    "    ...     result = await db.execute_async(\"MATCH (n:Person) RETURN n.name\")\n"
    "    ...     for row in result:\n"
    "    ...         print(row[0])\n"
    "    >>> asyncio.run(names())"};

}  // namespace

void init_async(py::module_& m) {
  auto db_class = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  py::object method = py::reinterpret_steal<py::object>(
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(db_class.ptr()), &execute_async_def));
  if (!method) throw py::error_already_set();
  db_class.attr("execute_async") = method;

  py::class_<PyAsyncQueryResult>(m, "AsyncQueryResult",
                                 "Result from async query execution.\n\n"
                                 "This is a simpler result type used for async queries since we can't\n"
                                 "safely extract nodes/edges from a non-Python context.")
      .def_property_readonly("columns",
                             [](const PyAsyncQueryResult& r) {
                               py::list out;
                               for (const std::string& c : r.columns) out.append(py::str(c.data(), c.size()));
                               return out;
                             })
      .def(
          "rows",
          [](const PyAsyncQueryResult& r) {
            py::list out(r.rows.size());
            for (size_t i = 0; i < r.rows.size(); ++i) PyList_SET_ITEM(out.ptr(), i, row_to_py(r.rows[i]).release().ptr());
            return out;
          },
          "rows(self)\n--\n\nGet all rows as a list of lists.")
      .def("__len__", [](const PyAsyncQueryResult& r) { return r.rows.size(); }, "__len__(self)\n--\n\n")
      .def(
          "__iter__", [](const PyAsyncQueryResult& r) { return PyAsyncQueryResultIter{r.rows, 0}; },
          "__iter__(self)\n--\n\n")
      .def("__repr__", [](const PyAsyncQueryResult& r) {
        return "AsyncQueryResult(columns=" + quoted_list(r.columns) + ", rows=" + std::to_string(r.rows.size()) + ")";
      });

  py::class_<PyAsyncQueryResultIter>(m, "AsyncQueryResultIter", "Iterator for async query results.")
      .def("__iter__", [](py::object self) { return self; }, "__iter__(self)\n--\n\n")
      .def(
          "__next__",
          [](PyAsyncQueryResultIter& it) {
            if (it.index >= it.rows.size()) throw py::stop_iteration();
            return row_to_py(it.rows[it.index++]);
          },
          "__next__(self)\n--\n\n");
}

}  // namespace tessarn::python
