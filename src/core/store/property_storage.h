#pragma once
// The properties of one kind of entity (nodes or edges), column by column: one PropertyColumn per
// key, each mapping an entity id to its Value. Columns are created on first use and never removed.
// Properties are not versioned: a stored value is visible to every reader at once. One
// reader/writer lock per storage; the store owns one for nodes and one for edges.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/ids.h"
#include "common/property_key.h"
#include "common/value.h"
#include "core/store/segmented_array.h"

namespace tessarn {

// An entity's properties ordered by key, as the read views carry them.
using PropertyList = std::vector<std::pair<PropertyKey, Value>>;

// id -> Value for one key. Ids are dense, so values sit in blocks of 64 with a presence mask (a
// stored Null differs from no value).
template <typename IdT>
class PropertyColumn {
 public:
  explicit PropertyColumn(PropertyKey key) : key_(std::move(key)) {}

  const PropertyKey& key() const { return key_; }
  const Value* get(IdT id) const {
    const Block* block = blocks_.find(id.value >> 6);
    if (!block || !(block->present & bit(id))) return nullptr;
    return &block->values[id.value & 63];
  }
  void set(IdT id, Value value) {
    Block& block = blocks_.slot(id.value >> 6);
    block.present |= bit(id);
    block.values[id.value & 63] = std::move(value);
  }
  std::optional<Value> remove(IdT id) {
    Block* block = blocks_.find(id.value >> 6);
    if (!block || !(block->present & bit(id))) return std::nullopt;
    block->present &= ~bit(id);
    return std::exchange(block->values[id.value & 63], Value());
  }

 private:
  struct Block {
    uint64_t present = 0;
    Value values[64];
  };
  static uint64_t bit(IdT id) { return uint64_t{1} << (id.value & 63); }

  PropertyKey key_;
  SegmentedArray<Block, 4> blocks_;
};

template <typename IdT>
class PropertyStorage {
 public:
  // Stores or replaces the value; the key's column is created on first use.
  void set(IdT id, std::string_view key, Value value);
  // All properties of the entity, ordered by key.
  PropertyList all(IdT id) const;
  void append_all(IdT id, PropertyList& out) const;
  // The removed value, or nullopt (an unknown key creates no column).
  std::optional<Value> remove(IdT id, std::string_view key);
  // Removes the entity's value from every column; columns left empty stay.
  void remove_entity(IdT id);
  size_t column_count() const;
  std::optional<Value> get(IdT id, std::string_view key) const;

  // For readers holding mutex() shared: the column of a key, or nullptr.
  const PropertyColumn<IdT>* column_locked(std::string_view key) const;
  std::shared_mutex& mutex() const { return mu_; }

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<PropertyColumn<IdT>>> columns_;   // creation order
  std::vector<PropertyColumn<IdT>*> sorted_;                    // ordered by key, for views
  absl::flat_hash_map<std::string_view, PropertyColumn<IdT>*> by_key_;  // views the column's key
};

extern template class PropertyStorage<NodeId>;
extern template class PropertyStorage<EdgeId>;

}  // namespace tessarn
