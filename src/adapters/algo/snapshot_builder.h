#pragma once
// Builds the GraphSnapshot of a store's visible graph, and keeps the last one per weight property
// while the store is unchanged.
//
// The snapshot holds the nodes visible at the store's current epoch (ascending ids), their
// outgoing edges in insertion order, and every node reached through such an edge together with
// its own outgoing edges (transitively), so traversals can pass through nodes deleted without
// their edges. Weights follow the edge-weight rule: Int64 as a double, Float64 as is, anything
// else (or no property named) 1.0.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/algo/snapshot.h"
#include "core/store/lpg_store.h"

namespace tessarn::algo {

// Reads the store under its read locks, one structure at a time (never two at once).
GraphSnapshot build_snapshot(const LpgStore& store, std::optional<std::string_view> weight);

// The snapshots of one store, one per weight property (none = unweighted), each with the store's
// change counter read before it was built. A call on an unchanged store returns the kept snapshot;
// otherwise it builds afresh. Safe to call from several threads at once: the builds happen under
// the cache's mutex, and callers share the result read-only.
class SnapshotCache {
 public:
  std::shared_ptr<const GraphSnapshot> get(const LpgStore& store, std::optional<std::string_view> weight);

 private:
  struct Entry {
    std::optional<std::string> weight;
    uint64_t counter = 0;
    std::shared_ptr<const GraphSnapshot> snapshot;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;  // a handful of weight properties at most: a linear scan is enough
};

// The cache of the store `store` points at, created on first use; it lives as long as the store.
std::shared_ptr<SnapshotCache> snapshot_cache_for(const std::shared_ptr<const LpgStore>& store);

}  // namespace tessarn::algo
