#pragma once
// The Python object behind `Algorithms`, obtained from `TessarnDB.algorithms`. It keeps the Python
// database object alive (for its lock) and reaches the database's snapshot cache, so every binding
// file adding methods to `Algorithms` runs its algorithm on the same cached snapshot:
//
//   auto [g, scores] = self.run(weight, [&](const GraphSnapshot& graph, Interrupt* interrupt) {
//     return algo::pagerank(graph, ..., interrupt);
//   });
//
// The snapshot is built once per weight property while the store is unchanged. Arguments are
// converted before run(); run() does the engine work without the interpreter lock; the Python
// result is built after it from the returned snapshot and value.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "algo/snapshot.h"
#include "algo/snapshot_builder.h"
#include "common/interrupt.h"
#include "common/read_view.h"
#include "common/result.h"
#include "python/engine_call.h"
#include "python/py_database.h"

namespace tessarn::python {

namespace py = pybind11;

template <typename T>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};

// The error of an algorithm call as a Python exception: the signal handler's (KeyboardInterrupt)
// when a signal stopped the call; ValueError for an edge value the algorithms cannot use (a NaN
// weight, capacity or cost), naming the edge and the property; the usual mapping otherwise.
[[noreturn]] void raise_algorithm_error(const Error& error);

struct PyAlgorithms {
  using Snapshot = std::shared_ptr<const algo::GraphSnapshot>;

  py::object owner;             // the Python TessarnDB
  const PyTessarnDB* database;  // owner's C++ side: its `db` pointer and lock

  // The snapshot of the visible graph with weights from `weight` (none: every weight 1.0). Engine
  // work: call it inside run() (no interpreter lock needed).
  Result<Snapshot> snapshot(std::optional<std::string_view> weight, Interrupt* interrupt) const;
  // The same, as `view` sees the graph; `view`'s epoch must be in use while the snapshot is built.
  Result<Snapshot> snapshot_at(std::optional<std::string_view> weight, const ReadView& view,
                               Interrupt* interrupt) const;
  // One number per out-slot of `g` from the edge property `name` by the edge-weight rule, with
  // `fallback` for edges without a number. Engine work, like snapshot().
  Result<std::vector<double>> edge_numbers(const algo::GraphSnapshot& g, std::string_view name,
                                           double fallback) const;

  // Runs `fn(const GraphSnapshot&, Interrupt*)`, which returns a Result, on the snapshot for
  // `weight`: without the interpreter lock, under the shared side of the database lock, with an
  // interrupt that Ctrl-C sets. Returns the snapshot (callers map positions back to ids with it
  // after the lock is gone) and fn's value, or raises as raise_algorithm_error says. Call with the
  // interpreter lock held and every argument already converted.
  template <typename Fn>
  auto run(std::optional<std::string_view> weight, Fn&& fn) const {
    using Value = typename ResultValue<std::invoke_result_t<Fn&, const algo::GraphSnapshot&, Interrupt*>>::type;
    SignalInterrupt interrupt;
    Result<std::pair<Snapshot, Value>> out = call_without_gil(*database, [&]() -> Result<std::pair<Snapshot, Value>> {
      Result<Snapshot> g = snapshot(weight, &interrupt);
      if (!g.ok()) return std::move(g).error();
      Result<Value> value = fn(**g, &interrupt);
      if (!value.ok()) return std::move(value).error();
      return std::pair(std::move(g).value(), std::move(value).value());
    });
    if (!out.ok()) raise_algorithm_error(out.error());
    return std::move(out).value();
  }

  // As run(), for work that reads the store beside the snapshot (labels, properties):
  // `fn(const GraphSnapshot&, const ReadView&, Interrupt*)` gets the view of the snapshot's own
  // epoch, which stays in use until fn returns, so nothing fn reads is unlinked meanwhile.
  template <typename Fn>
  auto run_reading(std::optional<std::string_view> weight, Fn&& fn) const {
    using Value = typename ResultValue<
        std::invoke_result_t<Fn&, const algo::GraphSnapshot&, const ReadView&, Interrupt*>>::type;
    SignalInterrupt interrupt;
    Result<std::pair<Snapshot, Value>> out = call_without_gil(*database, [&]() -> Result<std::pair<Snapshot, Value>> {
      TransactionManager::Snapshot in_use = database->db->tx_manager()->snapshot();
      const ReadView view{in_use.epoch()};
      Result<Snapshot> g = snapshot_at(weight, view, &interrupt);
      if (!g.ok()) return std::move(g).error();
      Result<Value> value = fn(**g, view, &interrupt);
      if (!value.ok()) return std::move(value).error();
      return std::pair(std::move(g).value(), std::move(value).value());
    });
    if (!out.ok()) raise_algorithm_error(out.error());
    return std::move(out).value();
  }
};

}  // namespace tessarn::python
