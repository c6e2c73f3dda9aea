#pragma once
// LpgStore: the in-memory labelled property graph every subsystem reads and changes. Nodes and
// edges are versioned records (existence only: created at an epoch by a transaction, later stamped
// deleted); labels, endpoints, adjacency and properties are updated in place and not versioned.
// One store per database, shared by reference counting.
//
// Ids are dense and never reused, so records, label sets and adjacency lists live in segmented
// arrays indexed by id; names (labels, edge types, property keys) go through hash dictionaries.
//
// Concurrency: every structure has its own reader/writer lock. An operation holding several takes
// them in this order: nodes; edges; label (or edge-type) dictionary; label index; node labels;
// adjacency indexes; property storage. Only the checked writes (create_edge_checked, the checked
// property setters) hold `nodes` or `edges` across the change, so that a concurrent deletion
// either sees the change or is seen by the check. Id counters, the epoch and the change counter
// are atomics. Operations spanning several structures are not atomic as a whole (a reader may see
// an edge whose adjacency entries are not in yet).

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "common/ids.h"
#include "common/result.h"
#include "common/value.h"
#include "core/store/adjacency.h"
#include "core/store/graph_views.h"
#include "core/store/id_set.h"
#include "core/store/label_set.h"
#include "core/store/name_dictionary.h"
#include "core/store/property_storage.h"
#include "core/store/segmented_array.h"

namespace tessarn {

struct LpgStoreConfig {
  bool backward_edges = true;  // keep the incoming adjacency index
};

// The one version of a record's chain. Nothing ever adds a second version to a chain (deletion
// stamps the existing one, rollback removes it), so a slot holds it inline. created_by == 0 means
// the id has no chain (TxId 0 is never handed out).
struct VersionStamp {
  static constexpr uint64_t kLive = ~uint64_t{0};
  uint64_t created_epoch = 0;
  uint64_t deleted_epoch = kLive;
  uint64_t created_by = 0;

  bool exists() const { return created_by != 0; }
  // Epoch rule: created at or before the epoch and not deleted at or before it.
  bool visible_at(EpochId e) const { return exists() && created_epoch <= e.value && e.value < deleted_epoch; }
  // Transaction rule: a transaction sees its own live versions at any epoch.
  bool visible_to(EpochId e, TxId tx) const {
    if (!exists()) return false;
    return created_by == tx.value ? deleted_epoch == kLive : visible_at(e);
  }
};

struct EdgeSlot {
  VersionStamp version;
  NodeId src;
  NodeId dst;
  uint32_t type_id = 0;
};

class LpgStore {
 public:
  using Labels = std::span<const std::string_view>;

  static std::shared_ptr<LpgStore> with_config(LpgStoreConfig config = {});
  explicit LpgStore(LpgStoreConfig config = {});
  LpgStore(const LpgStore&) = delete;
  LpgStore& operator=(const LpgStore&) = delete;

  // --- Creation ---
  NodeId create_node_versioned(Labels labels, EpochId epoch, TxId tx);
  NodeId create_node_versioned(std::initializer_list<std::string_view> labels, EpochId epoch, TxId tx) {
    return create_node_versioned(Labels(labels.begin(), labels.size()), epoch, tx);
  }
  NodeId create_node_versioned(const std::vector<std::string>& labels, EpochId epoch, TxId tx);
  // Log replay: the node with the given id, at the current epoch by TxId 1; raises the id counter.
  void create_node_with_id(NodeId id, Labels labels);
  void create_node_with_id(NodeId id, std::initializer_list<std::string_view> labels) {
    create_node_with_id(id, Labels(labels.begin(), labels.size()));
  }
  void create_node_with_id(NodeId id, const std::vector<std::string>& labels);
  // Endpoints are not checked (graphs built by id, such as test fixtures); writes on behalf of
  // users go through create_edge_checked.
  EdgeId create_edge_versioned(NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx);
  // NodeNotFound (source first) unless both endpoints are visible to (epoch, tx).
  Result<EdgeId> create_edge_checked(NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx);
  void create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view type);

  // --- Reads ---
  std::optional<Node> get_node_at_epoch(NodeId id, EpochId epoch) const;
  std::optional<Node> get_node_versioned(NodeId id, EpochId epoch, TxId tx) const;
  std::optional<Edge> get_edge_at_epoch(EdgeId id, EpochId epoch) const;
  std::optional<Edge> get_edge_versioned(EdgeId id, EpochId epoch, TxId tx) const;
  // Cheap visibility tests (no view is assembled).
  bool node_visible_at(NodeId id, EpochId epoch) const;
  bool node_visible_to(NodeId id, EpochId epoch, TxId tx) const;
  bool edge_visible_at(EdgeId id, EpochId epoch) const;
  bool edge_visible_to(EdgeId id, EpochId epoch, TxId tx) const;

  // --- Deletion ---
  bool delete_node_at_epoch(NodeId id, EpochId epoch);
  bool delete_edge_at_epoch(EdgeId id, EpochId epoch);
  void delete_node_edges(NodeId node);
  // The node's edges visible at `epoch`, deleted at that epoch.
  void delete_node_edges(NodeId node, EpochId epoch);
  // Whether an edge visible to (epoch, tx) starts or ends at the node.
  bool has_edges(NodeId node, EpochId epoch, TxId tx) const;

  // --- Labels and dictionaries ---
  bool add_label(NodeId node, std::string_view label);
  bool remove_label(NodeId node, std::string_view label);
  // As add_label / remove_label, but NodeNotFound unless the node is visible to (epoch, tx); the
  // check holds `nodes` across the change, as the checked property setters do.
  Result<bool> add_label_checked(NodeId node, std::string_view label, EpochId epoch, TxId tx);
  Result<bool> remove_label_checked(NodeId node, std::string_view label, EpochId epoch, TxId tx);
  uint32_t get_or_create_label_id(std::string_view label);
  uint32_t get_or_create_edge_type_id(std::string_view type);
  size_t label_count() const { return labels_.size(); }
  size_t edge_type_count() const { return edge_types_.size(); }
  std::optional<std::string_view> label_name(uint32_t id) const { return labels_.name(id); }
  std::optional<std::string_view> edge_type_name(uint32_t id) const { return edge_types_.name(id); }

  // --- Properties ---
  // Not checked against existence: for log replay and for entities the caller just created.
  void set_node_property(NodeId id, std::string_view key, Value value);
  void set_edge_property(EdgeId id, std::string_view key, Value value);
  // NodeNotFound / EdgeNotFound unless the entity is visible at the current epoch.
  Status set_node_property_checked(NodeId id, std::string_view key, Value value);
  Status set_edge_property_checked(EdgeId id, std::string_view key, Value value);
  // The same, visible to (epoch, tx) instead: a transaction writes to what it sees.
  Status set_node_property_checked(NodeId id, std::string_view key, Value value, EpochId epoch, TxId tx);
  Status set_edge_property_checked(EdgeId id, std::string_view key, Value value, EpochId epoch, TxId tx);
  std::optional<Value> remove_node_property(NodeId id, std::string_view key);
  std::optional<Value> remove_edge_property(EdgeId id, std::string_view key);
  std::optional<Value> node_property(NodeId id, std::string_view key) const;
  std::optional<Value> edge_property(EdgeId id, std::string_view key) const;
  size_t property_key_count() const;

  // --- Enumerations (at the current epoch unless stated) ---
  std::vector<NodeId> node_ids() const;
  // The label index for the label (no visibility test); empty for an unknown name.
  std::vector<NodeId> nodes_by_label(std::string_view label) const;
  // Entries in the label index for a label id (no visibility test): lets a scan pick its strategy.
  size_t label_index_size(uint32_t label_id) const;
  uint64_t node_count() const;
  uint64_t edge_count() const;
  // Snapshot of the node's (neighbour, edge) pairs; deleted edges are left out, no epoch test.
  std::vector<AdjacencyEntry> edges_from(NodeId node, Direction direction) const;
  std::optional<std::string> edge_type(EdgeId id) const;

  // --- Transactions and epochs ---
  void discard_uncommitted_versions(TxId tx);
  EpochId current_epoch() const { return EpochId(current_epoch_.load(std::memory_order_acquire)); }
  bool has_backward_index() const { return backward_ != nullptr; }
  // One past the largest node / edge id handed out or replayed so far.
  uint64_t node_id_bound() const { return next_node_id_.load(std::memory_order_acquire); }
  uint64_t edge_id_bound() const { return next_edge_id_.load(std::memory_order_acquire); }

  // --- For algorithm snapshots ---
  // Advances on every mutation (node/edge creation and deletion, label changes, property set and
  // remove, discarding a transaction's versions); a snapshot built at counter value C is still
  // exact while change_counter() == C.
  uint64_t change_counter() const { return changes_.load(std::memory_order_acquire); }

  // Calls f(NodeId) for each node visible at the current epoch, ascending by id for dense ids,
  // under the read lock of `nodes` (f must not call back into the store).
  template <typename F>
  void for_each_node_id(F&& f) const {
    std::shared_lock lock(nodes_mu_);
    EpochId epoch = current_epoch();
    nodes_.for_each([&](uint64_t id, const VersionStamp& v) {
      if (v.visible_at(epoch)) f(NodeId(id));
    });
  }

  // The nodes visible at `epoch`, when no node was created or deleted after it (then the live nodes
  // are exactly the visible ones, to any transaction): calls f(base, word) for each run of 64 ids
  // holding such nodes, carrying `label_id` when one is given (bit i of `word` stands for id
  // base + i), ascending by base, and returns true. Returns false, calling nothing, when some node
  // version is newer than `epoch`: the caller then tests versions one by one. f must not call back
  // into the store.
  template <typename F>
  bool for_each_settled_node_word(std::optional<uint32_t> label_id, EpochId epoch, F&& f) const {
    std::shared_lock nodes_lock(nodes_mu_);
    std::shared_lock index_lock(label_index_mu_);
    // Read under the locks: a writer raises it before it takes them.
    if (newest_node_version_.load(std::memory_order_acquire) > epoch.value) return false;
    if (!label_id) {
      live_nodes_.for_each_word(f);
    } else if (*label_id < label_index_.size()) {
      label_index_[*label_id].for_each_word([&](uint64_t base, uint64_t word) {
        if (uint64_t visible = word & live_nodes_.word_at(base)) f(base, visible);
      });
    }
    return true;
  }
  // The largest epoch at which a node was created or deleted.
  uint64_t newest_node_version() const { return newest_node_version_.load(std::memory_order_acquire); }

  // Holds the read lock of one adjacency index for as long as it lives, so a snapshot builder can
  // walk every node's entries without one lock round-trip per node. f(neighbour, edge) is called in
  // insertion order, deleted entries skipped. A reader for Incoming on a store without the backward
  // index lists nothing. Do not call store mutators while a reader is alive on the same thread.
  class AdjacencyReader {
   public:
    template <typename F>
    void for_each(NodeId node, F&& f) const {
      if (!index_) return;
      if (const AdjacencyList* list = index_->find_locked(node)) list->for_each(f);
    }
    // As for_each, with f(neighbour, edge, type_id).
    template <typename F>
    void for_each_typed(NodeId node, F&& f) const {
      if (!index_) return;
      if (const AdjacencyList* list = index_->find_locked(node)) list->for_each_typed(f);
    }
    // The node's list (deleted entries included), or nullptr.
    const AdjacencyList* list(NodeId node) const { return index_ ? index_->find_locked(node) : nullptr; }
    // Asks the CPU to start loading `node`'s entries, so a walk over many nodes can overlap the
    // cache misses of the next lists with the current one.
    void prefetch(NodeId node) const {
      const AdjacencyList* list = index_ ? index_->find_locked(node) : nullptr;
      if (list == nullptr) return;
      __builtin_prefetch(list->data());
      __builtin_prefetch(reinterpret_cast<const char*>(list->data()) + 64);
    }
    // Number of entries (deleted ones included): an upper bound for reserving arrays.
    uint32_t raw_size(NodeId node) const {
      const AdjacencyList* list = index_ ? index_->find_locked(node) : nullptr;
      return list ? list->size() : 0;
    }

   private:
    friend class LpgStore;
    explicit AdjacencyReader(const ChunkedAdjacency* index)
        : index_(index), lock_(index ? std::shared_lock(index->mutex()) : std::shared_lock<std::shared_mutex>()) {}
    const ChunkedAdjacency* index_;
    std::shared_lock<std::shared_mutex> lock_;
  };
  // Outgoing or Incoming (Both is treated as Outgoing).
  AdjacencyReader read_adjacency(Direction direction) const;

  // Holds read locks for a batch of look-ups (one chunk of a query), so the batch pays one lock
  // round-trip instead of one per row. The structures asked for are locked in the store's lock
  // order: nodes, edges, label names, edge-type names, node labels, node properties, edge
  // properties. Accessors of a structure that was not asked for must not be called. While a reader
  // lives its thread must make no other store call (that call would lock again).
  class RecordReader {
   public:
    enum Structures : uint8_t {
      kNodes = 1,
      kEdges = 2,
      kLabelNames = 4,
      kEdgeTypeNames = 8,
      kNodeLabels = 16,
      kNodeProperties = 32,
      kEdgeProperties = 64,
    };

    // The version of a node / the record of an edge, or nullptr when the id has none.
    const VersionStamp* node(NodeId id) const {
      const VersionStamp* v = store_->nodes_.find(id.value);
      return v && v->exists() ? v : nullptr;
    }
    const EdgeSlot* edge(EdgeId id) const {
      const EdgeSlot* slot = store_->edges_.find(id.value);
      return slot && slot->version.exists() ? slot : nullptr;
    }
    bool node_visible_at(NodeId id, EpochId epoch) const {
      const VersionStamp* v = node(id);
      return v && v->visible_at(epoch);
    }
    bool node_visible_to(NodeId id, EpochId epoch, TxId tx) const {
      const VersionStamp* v = node(id);
      return v && v->visible_to(epoch, tx);
    }
    bool edge_visible_at(EdgeId id, EpochId epoch) const {
      const EdgeSlot* slot = edge(id);
      return slot && slot->version.visible_at(epoch);
    }
    bool edge_visible_to(EdgeId id, EpochId epoch, TxId tx) const {
      const EdgeSlot* slot = edge(id);
      return slot && slot->version.visible_to(epoch, tx);
    }
    // Calls f(NodeId, const VersionStamp&) for every node that has a version: dense ids ascending,
    // then ids far beyond the others in hash order. Requires kNodes.
    template <typename F>
    void for_each_node(F&& f) const {
      store_->nodes_.for_each([&](uint64_t id, const VersionStamp& v) {
        if (v.exists()) f(NodeId(id), v);
      });
    }
    // Label ids of a node (nullptr or an empty set: no labels) and the name of a label id.
    const LabelSet* label_set(NodeId id) const { return store_->node_labels_.find(id.value); }
    std::optional<std::string_view> label_name(uint32_t id) const {
      if (id >= store_->labels_.size_locked()) return std::nullopt;
      return store_->labels_.name_locked(id);
    }
    std::optional<std::string_view> edge_type_name(uint32_t id) const {
      if (id >= store_->edge_types_.size_locked()) return std::nullopt;
      return store_->edge_types_.name_locked(id);
    }
    // The property column of a key, or nullptr when no entity ever had the key. Valid while the
    // reader lives.
    const PropertyColumn<NodeId>* node_column(std::string_view key) const {
      return store_->node_props_.column_locked(key);
    }
    const PropertyColumn<EdgeId>* edge_column(std::string_view key) const {
      return store_->edge_props_.column_locked(key);
    }

   private:
    friend class LpgStore;
    RecordReader(const LpgStore* store, uint8_t what);
    const LpgStore* store_;
    std::shared_lock<std::shared_mutex> nodes_, edges_, label_names_, type_names_, node_labels_,
        node_props_, edge_props_;
  };
  // `what` is a combination of RecordReader::Structures.
  RecordReader read_records(uint8_t what) const { return RecordReader(this, what); }

  // The id of an edge-type / label name, without entering it; nullopt for an unknown name.
  std::optional<uint32_t> find_edge_type_id(std::string_view type) const { return edge_types_.find(type); }
  std::optional<uint32_t> find_label_id(std::string_view label) const { return labels_.find(label); }

  // Whether edges_from(node, direction) lists an entry that qualifies: with no type, any entry does;
  // with a type, an entry of that type whose edge is visible at the current epoch. A non-empty
  // `end_labels` also asks that the neighbour carry every one of those labels. Stops at the first
  // match and never copies the whole list.
  bool has_matching_edge(NodeId node, Direction direction, std::optional<std::string_view> type,
                         std::span<const std::string> end_labels) const;

  // Holds the read lock of the edge property storage; get(edge) is the edge's value under the key
  // or nullptr (the pointer is valid while the reader lives).
  class EdgePropertyReader {
   public:
    const Value* get(EdgeId edge) const { return column_ ? column_->get(edge) : nullptr; }

   private:
    friend class LpgStore;
    explicit EdgePropertyReader(const PropertyStorage<EdgeId>& storage, std::string_view key)
        : lock_(storage.mutex()), column_(storage.column_locked(key)) {}
    std::shared_lock<std::shared_mutex> lock_;
    const PropertyColumn<EdgeId>* column_;
  };
  EdgePropertyReader read_edge_property(std::string_view key) const {
    return EdgePropertyReader(edge_props_, key);
  }

  // The endpoints and type id of an edge visible at the current epoch.
  std::optional<EdgeSlot> edge_record(EdgeId id) const;

 private:
  void insert_node(NodeId id, Labels labels, EpochId epoch, TxId tx);
  void insert_edge(EdgeId id, NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx);
  void insert_edge_locked(EdgeId id, NodeId src, NodeId dst, uint32_t type_id, EpochId epoch, TxId tx);
  template <typename Visible>
  std::optional<Node> read_node(NodeId id, Visible&& visible) const;
  template <typename Visible>
  std::optional<Edge> read_edge(EdgeId id, Visible&& visible) const;
  bool add_label_unchecked(NodeId node, uint32_t label_id);
  bool remove_label_unchecked(NodeId node, uint32_t label_id);
  void changed() { changes_.fetch_add(1, std::memory_order_acq_rel); }
  static void raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least);

  LpgStoreConfig config_;

  mutable std::shared_mutex nodes_mu_;
  SegmentedArray<VersionStamp, 12> nodes_;
  mutable std::shared_mutex edges_mu_;
  SegmentedArray<EdgeSlot, 11> edges_;

  PropertyStorage<NodeId> node_props_;
  PropertyStorage<EdgeId> edge_props_;

  NameDictionary labels_;
  NameDictionary edge_types_;

  ChunkedAdjacency forward_;
  std::unique_ptr<ChunkedAdjacency> backward_;

  // The nodes that exist and are not deleted (guarded by nodes_mu_), and the largest epoch at which
  // a node was created or deleted: a reader at or beyond it sees exactly the live nodes.
  IdSet live_nodes_;
  std::atomic<uint64_t> newest_node_version_{0};
  mutable std::shared_mutex label_index_mu_;
  std::vector<IdSet> label_index_;
  mutable std::shared_mutex node_labels_mu_;
  SegmentedArray<LabelSet, 12> node_labels_;

  std::atomic<uint64_t> next_node_id_{0};
  std::atomic<uint64_t> next_edge_id_{0};
  std::atomic<uint64_t> current_epoch_{0};
  std::atomic<uint64_t> changes_{0};
};

}  // namespace tessarn
