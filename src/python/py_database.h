#pragma once
// The Python object behind `TessarnDB`: one shared database behind a reader/writer lock. Every
// Python-facing operation takes only the shared side, and only without the interpreter lock
// (engine_call.h); close() alone takes the exclusive side. The same `db` pointer is handed to every
// object that must reach the database later (transactions, algorithms, adapters), and the
// database closes itself when the last holder lets go. Binding files that add members to the class
// include this header.

#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "engine/database.h"
#include "engine/session.h"
#include "python/worker_pool.h"

namespace tessarn::python {

struct PyTessarnDB {
  std::shared_ptr<TessarnDB> db;
  mutable std::shared_mutex lock;
  // Runs execute_async queries; its tasks reach this object, so it is joined before the rest goes.
  mutable WorkerPool pool{default_worker_count()};
  // The bound on unbounded variable-length edges for this database's queries (settable).
  mutable std::atomic<uint64_t> max_path_expansions{kDefaultMaxPathExpansions};
  // How many threads one query may use (settable; the machine's cores by default).
  mutable std::atomic<size_t> threads{default_query_threads()};

  PyTessarnDB() = default;
  // Joins the pool without the interpreter lock (its tasks take it to deliver their outcome).
  ~PyTessarnDB();

  // The shared side of the lock for every operation but close(). This is the one place that
  // refuses a closed database, so no call (direct, query, explain, algorithm) works on one.
  std::shared_lock<std::shared_mutex> read() const {
    std::shared_lock guard(lock);
    if (!db->is_open()) throw std::runtime_error("Database is closed");
    return guard;
  }
  // For what a closed database still accepts: close() itself, and letting go of a transaction.
  std::shared_lock<std::shared_mutex> read_even_if_closed() const { return std::shared_lock(lock); }

  // Closes the database: drains and joins the pool, then waits for the calls in flight (exclusive
  // side of the lock) and closes. Call without the interpreter lock.
  Status close() const;
};

// The PyTessarnDB behind a Python TessarnDB object; TypeError for anything else, including an
// instance whose __init__ never ran. Use it instead of binding `const PyTessarnDB&` directly.
const PyTessarnDB& db_of(PyObject* self);

}  // namespace tessarn::python
