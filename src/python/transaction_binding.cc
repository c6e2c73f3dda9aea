// `TessarnDB.begin_transaction` and the class `Transaction`: a session with one open transaction.
//
// A transaction ends in one of three ways: commit, rollback, or being let go (garbage collected,
// or its database closed). Letting go drops the session, whose destructor rolls the transaction
// back; that takes engine locks, so it happens without the interpreter lock. A commit that fails on
// a write-write conflict has already been rolled back by the engine, so the object is rolled back
// too and says so.

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "absl/base/thread_annotations.h"
#include "engine/session.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/engine_call.h"
#include "python/errors.h"
#include "python/py_database.h"
#include "python/py_query_result.h"

namespace tessarn::python {
namespace {

struct PyTransaction {
  py::object owner;              // the Python TessarnDB, kept alive for its lock
  const PyTessarnDB* database;   // owner's C++ side
  std::mutex session_mu;
  // Present from begin until a commit or rollback ends the transaction.
  std::unique_ptr<Session> session ABSL_GUARDED_BY(session_mu);
  // Read and written with the interpreter lock held.
  bool committed = false;
  bool rolled_back = false;

  ~PyTransaction() {
    if (!session) return;  // nobody else can reach a transaction being destroyed
    release_without_gil([&] {
      auto lock = database->read_even_if_closed();
      std::lock_guard guard(session_mu);
      session.reset();
    });
  }

  bool completed() const { return committed || rolled_back; }
};

// How commit() and rollback() end, decided under the session mutex and acted on with the
// interpreter lock held again.
enum class Ending { NoSession, Closed, Done };

bool is_write_conflict(const Error& error) {
  const TransactionError* t = error.transaction_error();
  return t && t->kind == TransactionError::Kind::WriteConflict;
}

// Runs `finish(Session&)` on the session (without the interpreter lock, under the database's
// shared lock and the session mutex). `drop(outcome)` says whether the session goes afterwards;
// it is dropped there too, since that may roll back. A closed database has rolled the transaction
// back already: its session is dropped unused.
template <typename Outcome, typename Finish, typename Drop>
Ending finish_session(PyTransaction& tx, std::optional<Outcome>& outcome, Finish finish, Drop drop) {
  Ending ending = Ending::Done;
  release_without_gil([&] {
    auto lock = tx.database->read_even_if_closed();
    std::lock_guard guard(tx.session_mu);
    if (!tx.database->db->is_open()) {
      tx.session.reset();
      ending = Ending::Closed;
    } else if (!tx.session) {
      ending = Ending::NoSession;
    } else {
      outcome.emplace(finish(*tx.session));
      if (drop(*outcome)) tx.session.reset();
    }
  });
  return ending;
}

void commit(PyTransaction& tx) {
  if (tx.completed()) throw std::runtime_error("Transaction already completed");
  std::optional<Result<EpochId>> outcome;
  Ending ending = finish_session(
      tx, outcome, [](Session& s) { return s.commit(); },
      [](const Result<EpochId>& r) { return r.ok() || is_write_conflict(r.error()); });
  switch (ending) {
    case Ending::Closed:
      tx.rolled_back = true;
      throw std::runtime_error("Database is closed");
    case Ending::NoSession:
      tx.committed = true;
      return;
    case Ending::Done:
      break;
  }
  if (outcome->ok()) {
    tx.committed = true;
    return;
  }
  // Any other failure (invalid state) leaves the object as it was, as the engine left the session.
  if (is_write_conflict(outcome->error())) tx.rolled_back = true;
  raise_error(outcome->error());
}

void rollback(PyTransaction& tx) {
  if (tx.completed()) throw std::runtime_error("Transaction already completed");
  std::optional<Status> outcome;
  Ending ending = finish_session(
      tx, outcome, [](Session& s) { return s.rollback(); }, [](const Status& s) { return s.ok(); });
  if (ending != Ending::Done || outcome->ok()) {
    // Closing the database rolled it back already; asking again is not an error.
    tx.rolled_back = true;
    return;
  }
  raise_error(outcome->error());
}

py::object execute_in_transaction(PyTransaction& tx, py::handle query_obj, py::handle params_obj) {
  if (tx.completed()) throw std::runtime_error("Cannot execute on completed transaction");
  std::string_view query = str_from_py(query_obj, "query");
  if (!params_obj.is_none() && !PyDict_Check(params_obj.ptr())) raise_argument_type("params", "dict or None", params_obj);
  ParamMap params;
  bool with_params = params_from_py(params_obj.ptr(), params);
  SignalInterrupt interrupt;
  std::optional<Result<QueryResult>> result;
  call_without_gil(*tx.database, [&] {
    std::lock_guard guard(tx.session_mu);
    if (!tx.session) return;
    result.emplace(tx.session->run(query, with_params ? &params : nullptr,
                                   RunOptions{.with_entities = true,
                                              .interrupt = &interrupt,
                                              .max_path_expansions = tx.database->max_path_expansions.load(),
                                              .threads = tx.database->threads.load()}));
  });
  if (!result) throw std::runtime_error("Transaction session not available");
  return make_query_result(unwrap_call(std::move(*result)));
}

// Leaving a `with` block commits, or rolls back when the block raised; an exception from either
// replaces the block's. A transaction the block ended itself is left alone.
bool exit_block(PyTransaction& tx, py::handle exc_type) {
  if (tx.completed()) return false;
  if (exc_type.is_none()) {
    commit(tx);
  } else {
    rollback(tx);
  }
  return false;
}

std::unique_ptr<PyTransaction> begin_transaction(py::handle self) {
  const PyTessarnDB& db = db_of(self.ptr());
  auto tx = std::make_unique<PyTransaction>();
  tx->owner = py::reinterpret_borrow<py::object>(self);
  tx->database = &db;
  std::optional<Status> begun;
  call_without_gil(db, [&] {
    std::lock_guard guard(tx->session_mu);
    tx->session = std::make_unique<Session>(db.db->store(), db.db->tx_manager(), db.db->plan_cache(),
                                                 db.db->index_catalog());
    begun.emplace(tx->session->begin_transaction());
  });
  unwrap(std::move(*begun));
  return tx;
}

constexpr const char* kTransactionDoc = R"doc(Transaction wrapper.

Example:
    >>> import tessarn
    >>> db = tessarn.TessarnDB()
    >>> with db.begin_transaction() as tx:
    ...     tx.execute("INSERT (:Person {name: 'Alice'})")
    ...     tx.execute("INSERT (:Person {name: 'Bob'})")
    ...     tx.commit()

Changes are isolated until commit and automatically rolled back on exception.)doc";

constexpr const char* kBeginDoc = R"doc(begin_transaction(self)
--

Begin a transaction.

Returns a Transaction object that can be used as a context manager.
The transaction provides snapshot isolation - all queries within the
transaction see a consistent view of the database.

Example:
    >>> import tessarn
    >>> db = tessarn.TessarnDB()
    >>> with db.begin_transaction() as tx:
    ...     tx.execute("INSERT (:Person {name: 'Alice'})")
    ...     tx.commit())doc";

constexpr const char* kExecuteDoc = R"doc(execute(self, query, params=None)
--

Execute a query within this transaction.

All queries executed through this method see the same snapshot
and their changes are isolated until commit.)doc";

constexpr const char* kCommitDoc = R"doc(commit(self)
--

Commit the transaction.

Makes all changes permanent. Raises an error if the transaction is
already completed or if there's a write-write conflict.
A transaction whose commit meets a write-write conflict is rolled back.)doc";

constexpr const char* kRollbackDoc = R"doc(rollback(self)
--

Rollback the transaction.

Discards all changes made within this transaction.)doc";

}  // namespace

void init_transaction(py::module_& m) {
  auto cls = py::class_<PyTransaction>(m, "Transaction", kTransactionDoc);
  cls.def("execute", &execute_in_transaction, py::arg("query"), py::arg("params") = py::none(), kExecuteDoc)
      .def("commit", &commit, kCommitDoc)
      .def("rollback", &rollback, kRollbackDoc)
      .def_property_readonly("is_active", [](const PyTransaction& tx) { return !tx.completed(); })
      .def("__enter__", [](py::object self) { return self; }, "__enter__(self)\n--\n\n")
      .def("__exit__", [](PyTransaction& tx, py::handle exc_type, py::handle, py::handle) { return exit_block(tx, exc_type); },
           py::arg("exc_type"), py::arg("_exc_val"), py::arg("_exc_tb"),
           "__exit__(self, exc_type, _exc_val, _exc_tb)\n--\n\n")
      .def("__repr__", [](const PyTransaction& tx) {
        const char* status = tx.committed ? "committed" : tx.rolled_back ? "rolled_back" : "active";
        return std::string("Transaction(status=") + status + ")";
      });
  // Transaction exists but is not a module attribute: instances come from begin_transaction. The
  // class keeps an extra reference, since the module no longer holds it.
  cls.inc_ref();
  if (PyObject_DelAttrString(m.ptr(), "Transaction") != 0) throw py::error_already_set();

  auto db_class = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  db_class.def("begin_transaction", &begin_transaction, kBeginDoc);
}

}  // namespace tessarn::python
