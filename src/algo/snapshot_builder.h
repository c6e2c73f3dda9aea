#pragma once
// Builds the GraphSnapshot of a store's visible graph, and keeps the last one per weight property
// while the store is unchanged.
//
// The snapshot holds the nodes visible at the reader's epoch (ascending ids), their
// outgoing edges in insertion order, and every node reached through such an edge together with
// its own outgoing edges (transitively), so traversals can pass through nodes deleted without
// their edges. Weights follow the edge-weight rule (read_edge_numbers with fallback 1.0; no property
// named: 1.0 everywhere).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/result.h"
#include "core/store/lpg_store.h"

namespace tessarn::algo {

// The edge-weight rule, for every number read from an edge property (weights, capacities, costs):
// Int64 as a double, Float64 as is, anything else or no value `fallback`. One number per entry of
// `edges`. A NaN would make the algorithms disagree (every comparison with it is false), so it is
// refused: an InvalidValue error naming the first such edge of `edges` and the property.
Result<std::vector<double>> read_edge_numbers(const LpgStore& store, std::span<const EdgeId> edges,
                                              std::string_view name, double fallback,
                                              const ReadView& view = ReadView::everything_committed());

// Reads the store under its read locks, one structure at a time (never two at once). Fails as
// read_edge_numbers does when an edge of the snapshot weighs NaN, and with interrupted() when
// `interrupt` asks it to stop (polled while the adjacency is copied).
Result<GraphSnapshot> build_snapshot(const LpgStore& store, std::optional<std::string_view> weight,
                                     const ReadView& view = ReadView::everything_committed(),
                                     Interrupt* interrupt = nullptr);

// The snapshots of one store, one per weight property (none = unweighted), each for the epoch it
// was built at. A call at that epoch returns the kept snapshot; otherwise it builds afresh. Safe to call from several threads at once: the builds happen under
// the cache's mutex, and callers share the result read-only. A failed build is not kept.
class SnapshotCache {
 public:
  // A build that waits for another caller's build cannot be interrupted until that one ends.
  Result<std::shared_ptr<const GraphSnapshot>> get(const LpgStore& store, std::optional<std::string_view> weight,
                                                   const ReadView& view, Interrupt* interrupt = nullptr);

 private:
  struct Entry {
    std::optional<std::string> weight;
    uint64_t epoch = 0;
    std::shared_ptr<const GraphSnapshot> snapshot;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // a handful of weight properties at most: a linear scan is enough
};

}  // namespace tessarn::algo
