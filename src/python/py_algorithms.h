#pragma once
// The Python object behind `Algorithms`, obtained from `TessarnDB.algorithms`. It keeps the Python
// database object alive (for its lock) and reaches the per-store snapshot cache, so every binding
// file adding methods to `Algorithms` runs its algorithm on the same cached snapshot:
//
//   auto [g, scores] = self.run(weight, [&](const GraphSnapshot& graph) { return algo::pagerank(graph, ...); });
//
// The snapshot is built once per weight property while the store is unchanged.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "algo/snapshot.h"
#include "algo/snapshot_builder.h"
#include "python/py_database.h"

namespace tessarn::python {

namespace py = pybind11;

struct PyAlgorithms {
  py::object owner;                 // the Python TessarnDB
  const PyTessarnDB* database;      // owner's C++ side: its `db` pointer and lock
  std::shared_ptr<algo::SnapshotCache> cache;

  // The shared side of the database lock; hold it across snapshot() and the algorithm call.
  std::shared_lock<std::shared_mutex> read() const { return database->read(); }
  // The snapshot of the visible graph with weights from `weight` (none: every weight 1.0). A NaN
  // weight raises ValueError naming the edge and the property.
  std::shared_ptr<const algo::GraphSnapshot> snapshot(std::optional<std::string_view> weight) const;
  // One number per out-slot of `g` from the edge property `name` by the edge-weight rule, with
  // `fallback` for edges without a number; a NaN raises like snapshot(). Call under read().
  std::vector<double> edge_numbers(const algo::GraphSnapshot& g, std::string_view name, double fallback) const;

  // Runs `fn(const GraphSnapshot&)` under the read lock on the snapshot for `weight`. Returns the
  // snapshot (callers map positions back to ids with it after the lock is gone) and fn's result.
  template <typename Fn>
  auto run(std::optional<std::string_view> weight, Fn&& fn) const {
    auto lock = read();
    std::shared_ptr<const algo::GraphSnapshot> g = snapshot(weight);
    auto result = fn(*g);
    return std::pair(std::move(g), std::move(result));
  }
};

}  // namespace tessarn::python
