#pragma once
// The properties of one kind of entity (nodes or edges), column by column: one PropertyColumn per
// key, each mapping an entity id to its Value. Columns are created on first use and never removed.
// Columns hold the newest values; older values that some reader may still need are kept in the
// columns' histories (see PropertyColumn). One reader/writer lock per storage; the store owns one
// for nodes and one for edges.
//
// Once the storage has more than a few keys, each entity also lists the columns it has a value in,
// so reading, creating or deleting an entity costs what its own properties cost, however many keys
// the storage has seen. With a few keys, trying each column costs less than keeping the lists (16
// bytes per entity, and a heap array past two properties).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/ids.h"
#include "common/property_key.h"
#include "common/read_view.h"
#include "common/value.h"
#include "core/store/label_set.h"
#include "core/store/property_column.h"
#include "core/store/segmented_array.h"

namespace tessarn {

// An entity's properties ordered by key, as the read views carry them.
using PropertyList = std::vector<std::pair<PropertyKey, Value>>;

template <typename IdT>
class PropertyStorage {
 public:
  // Stores or replaces the value; the key's column is created on first use.
  void set(IdT id, std::string_view key, Value value);
  // set(first + i, key, values[i]) for every value that is not null, under one lock.
  void set_column(IdT first, std::string_view key, std::span<const Value> values);
  // All properties of the entity, ordered by key.
  PropertyList all(IdT id) const;
  void append_all(IdT id, PropertyList& out) const;
  // The removed value, or nullopt (an unknown key creates no column).
  std::optional<Value> remove(IdT id, std::string_view key);
  // Removes the entity's value from every column; columns left empty stay.
  void remove_entity(IdT id);
  size_t column_count() const;
  std::optional<Value> get(IdT id, std::string_view key) const;

  // --- Reads at a snapshot ---
  void append_visible(IdT id, const ReadView& view, PropertyList& out) const;
  std::optional<Value> get_visible(IdT id, std::string_view key, const ReadView& view) const;
  bool has_history() const { return has_history_.load(std::memory_order_acquire); }

  // --- Versioned writes ---
  // Stores (`value` present) or removes the value under `key`. `epoch` is the commit epoch of a
  // change made at once, or kPendingEpoch for an open transaction `tx`; with `keep_prior` the
  // value from before is kept for readers that do not see the change. Fails (returns the other
  // writer) when another open transaction has an uncommitted change of the same value.
  struct WriteOutcome {
    uint64_t conflicting_tx = 0;  // nonzero: nothing was changed
    bool had_value = false;
    bool own_creation = false;    // set by the store: the entity is the writer's own creation
  };
  WriteOutcome write(IdT id, std::string_view key, std::optional<Value> value, uint64_t epoch, uint64_t tx,
                     bool keep_prior);
  // An open transaction's changes of the values of `ids` under `key` become committed at `epoch` (one
  // lock and one look-up of the key), or one is undone.
  void commit_changes(std::span<const uint64_t> ids, std::string_view key, uint64_t tx, uint64_t epoch);
  void undo_change(IdT id, std::string_view key, uint64_t tx, uint64_t epoch = kPendingEpoch);
  // Forgets the older values no reader can need (see PropertyColumn::forget_before).
  void forget_before(uint64_t oldest);

  // --- Value indexes (one per key at most, kept exact by every write) ---
  void build_index(std::string_view key);
  void drop_index(std::string_view key);
  // The ids whose value under `key` may equal one of `values` (false, nothing appended: no index
  // on the key, or a value the index cannot look up). Ids whose older values some reader may
  // still see are added, so the answer is a superset at every snapshot.
  bool index_equal(std::string_view key, std::span<const Value> values, std::vector<IdT>& out) const;
  // The same for a range (see PropertyIndex::range); false also past `limit` candidates.
  bool index_range(std::string_view key, const Value* lower, const Value* upper, size_t limit,
                   std::vector<IdT>& out) const;

  // For readers holding mutex() shared: the column of a key, or nullptr.
  const PropertyColumn<IdT>* column_locked(std::string_view key) const;
  std::shared_mutex& mutex() const { return mu_; }

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<PropertyColumn<IdT>>> columns_;  // creation order; index = column number
  absl::flat_hash_map<std::string_view, uint32_t> by_key_;     // views the column's key
  // Keys up to which entities keep no list of their columns.
  static constexpr size_t kListedFrom = 8;
  bool listed_ = false;
  // Once listed_: per entity id, the numbers of the columns holding a value for it (a set of small
  // ids, like a node's labels).
  SegmentedArray<LabelSet, 12> entity_columns_;
  std::atomic<bool> has_history_{false};  // some column has a history (written under mu_)

  uint32_t column_number(std::string_view key);  // creates the column; caller holds mu_ exclusively
  // Keep the entity's list of columns (once listed_) in step with a value added or removed.
  void note_added(IdT id, uint32_t number);
  void note_removed(IdT id, uint32_t number);
  void refresh_history_flag();
};

extern template class PropertyStorage<NodeId>;
extern template class PropertyStorage<EdgeId>;

}  // namespace tessarn
