#pragma once
// LpgStore: the in-memory labelled property graph every subsystem reads and changes. One store
// per database, shared by reference counting.
//
// Versions. A node or edge carries one version stamp: created at an epoch by a transaction, later
// stamped deleted at an epoch. An open transaction's creation carries kPendingEpoch until its
// commit stamps the commit epoch; its deletion is marked on the stamp (deleting_tx) and takes an
// epoch at commit. A slot keeps the stamp in one word where it can (see version_stamp.h).
// Labels, endpoints, adjacency and property columns hold the newest state (an open
// transaction's own changes included); older property values that a reader may still need live in
// the columns' histories, and a deleted entity keeps its labels, properties and adjacency entries
// until no reader can see it (unlink_deleted_*). Every read names a ReadView (epoch + transaction).
// The store keeps no clock: epochs come from the transaction manager, and the engine's
// transactions are the only callers of the mutators.
//
// Ids are dense and never reused, so records, label sets and adjacency lists live in segmented
// arrays indexed by id; names (labels, edge types, property keys) go through hash dictionaries.
//
// Concurrency: every structure has its own reader/writer lock. An operation holding several takes
// them in this order: nodes; edges; label (or edge-type) dictionary; label index; node labels;
// adjacency indexes; property storage. The checked writes hold `nodes` or `edges` across the
// change, so that a concurrent deletion either sees the change or is seen by the check. Id counters
// and the change counter are atomics.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "common/ids.h"
#include "common/read_view.h"
#include "common/result.h"
#include "common/value.h"
#include "core/store/adjacency.h"
#include "core/store/graph_views.h"
#include "core/store/id_set.h"
#include "core/store/label_set.h"
#include "core/store/name_dictionary.h"
#include "core/store/property_storage.h"
#include "core/store/segmented_array.h"
#include "core/store/version_stamp.h"

namespace tessarn {

struct LpgStoreConfig {
  bool backward_edges = true;  // keep the incoming adjacency index
};

// An edge's record as readers get it.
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
  // `epoch` is the creation epoch: a commit epoch, or kPendingEpoch for an open transaction `tx`.
  NodeId create_node_versioned(Labels labels, EpochId epoch, TxId tx);
  NodeId create_node_versioned(std::initializer_list<std::string_view> labels, EpochId epoch, TxId tx) {
    return create_node_versioned(Labels(labels.begin(), labels.size()), epoch, tx);
  }
  NodeId create_node_versioned(const std::vector<std::string>& labels, EpochId epoch, TxId tx);
  // Log replay: the node with the given id, created at `epoch` by TxId 1; raises the id counter.
  void create_node_with_id(NodeId id, Labels labels, EpochId epoch = EpochId(0));
  void create_node_with_id(NodeId id, std::initializer_list<std::string_view> labels, EpochId epoch = EpochId(0)) {
    create_node_with_id(id, Labels(labels.begin(), labels.size()), epoch);
  }
  void create_node_with_id(NodeId id, const std::vector<std::string>& labels, EpochId epoch = EpochId(0));
  // Endpoints are not checked (graphs built by id, such as test fixtures); writes on behalf of
  // users go through create_edge_checked.
  EdgeId create_edge_versioned(NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx);
  // NodeNotFound (source first) unless both endpoints are visible to `view`; the edge is created at
  // `epoch` by view.tx.
  Result<EdgeId> create_edge_checked(NodeId src, NodeId dst, std::string_view type, const ReadView& view,
                                     EpochId epoch);
  void create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view type, EpochId epoch = EpochId(0));

  // --- Bulk import (a direct commit at `epoch`, TxId 1, not yet published) ---
  // `count` nodes with consecutive ids, each carrying `labels`; returns the first id.
  NodeId create_nodes_bulk(Labels labels, uint64_t count, EpochId epoch);
  // Edges with consecutive ids, the i-th from sources[i] to targets[i]; returns the first id.
  // NodeNotFound for the first endpoint `view` does not see, and then nothing is created.
  Result<EdgeId> create_edges_bulk(std::span<const NodeId> sources, std::span<const NodeId> targets,
                                   std::string_view type, const ReadView& view, EpochId epoch);
  // values[i] becomes the property `key` of entity first + i; a null value is skipped. For entities
  // the caller has just created (no history is kept).
  void set_node_property_column(NodeId first, std::string_view key, std::span<const Value> values);
  void set_edge_property_column(EdgeId first, std::string_view key, std::span<const Value> values);

  // --- Reads ---
  std::optional<Node> get_node(NodeId id, const ReadView& view) const;
  std::optional<Edge> get_edge(EdgeId id, const ReadView& view) const;
  std::optional<Node> get_node_at_epoch(NodeId id, EpochId epoch) const { return get_node(id, ReadView{epoch}); }
  std::optional<Node> get_node_versioned(NodeId id, EpochId epoch, TxId tx) const {
    return get_node(id, ReadView{epoch, tx});
  }
  std::optional<Edge> get_edge_at_epoch(EdgeId id, EpochId epoch) const { return get_edge(id, ReadView{epoch}); }
  std::optional<Edge> get_edge_versioned(EdgeId id, EpochId epoch, TxId tx) const {
    return get_edge(id, ReadView{epoch, tx});
  }
  // Cheap visibility tests (no view is assembled).
  bool node_visible_at(NodeId id, EpochId epoch) const { return node_visible_to(id, epoch, kNoTransaction); }
  bool node_visible_to(NodeId id, EpochId epoch, TxId tx) const;
  bool edge_visible_at(EdgeId id, EpochId epoch) const { return edge_visible_to(id, epoch, kNoTransaction); }
  bool edge_visible_to(EdgeId id, EpochId epoch, TxId tx) const;

  // --- Deletion ---
  // Deletes what `view` sees: at `epoch` (a commit epoch), or marked for view.tx when `epoch` is
  // kPendingEpoch (commit_deletion stamps it later). False when the entity is not visible. The
  // entity keeps its labels, properties and adjacency entries until unlink_deleted_*.
  enum class DeleteOutcome : uint8_t {
    NotVisible,
    Deleted,      // at `epoch`
    Marked,       // for the open transaction view.tx
    OwnCreation,  // the open transaction's own creation: gone with its commit
  };
  DeleteOutcome delete_node(NodeId id, const ReadView& view, EpochId epoch);
  DeleteOutcome delete_edge(EdgeId id, const ReadView& view, EpochId epoch);
  // The edges of the node that `view` sees (outgoing first; a self-loop once).
  std::vector<EdgeId> node_edges(NodeId node, const ReadView& view) const;
  // Whether an edge visible to `view` starts or ends at the node.
  bool has_edges(NodeId node, const ReadView& view) const;
  // Replay and fixtures: deletes at `epoch` by TxId 1, and unlinks at once.
  bool delete_node_at_epoch(NodeId id, EpochId epoch);
  bool delete_edge_at_epoch(EdgeId id, EpochId epoch);
  // Drops a deleted entity's labels, properties and adjacency entries once no reader can see it.
  void unlink_deleted_node(NodeId id);
  void unlink_deleted_edge(EdgeId id);

  // --- Commit and rollback of an open transaction's versions ---
  // True when the transaction also deleted what it created (the caller unlinks it afterwards).
  bool commit_creation(NodeId id, TxId tx, EpochId epoch);
  bool commit_creation(EdgeId id, TxId tx, EpochId epoch);
  void commit_deletion(NodeId id, TxId tx, EpochId epoch);
  void commit_deletion(EdgeId id, TxId tx, EpochId epoch);
  // Removes a node / edge the transaction created from every structure.
  void discard_creation(NodeId id, TxId tx);
  void discard_creation(EdgeId id, TxId tx);
  void cancel_deletion(NodeId id, TxId tx);
  void cancel_deletion(EdgeId id, TxId tx);
  // Undoes the deletion of the transaction's own creation (back to a savepoint before it).
  void cancel_own_deletion(NodeId id, TxId tx);
  void cancel_own_deletion(EdgeId id, TxId tx);
  // Whether the open transaction has created or deleted a node not yet committed (a scan then
  // tests versions one by one for it).
  bool has_pending_node_changes(TxId tx) const;
  // Undo of a change committed at `epoch` by a direct call (TxId 1) whose log record could not be
  // written; the epoch is not published yet, so no reader has seen the change.
  void revert_creation(NodeId id, EpochId epoch);
  void revert_creation(EdgeId id, EpochId epoch);
  void revert_deletion(NodeId id, EpochId epoch);
  void revert_deletion(EdgeId id, EpochId epoch);
  // Log replay and snapshot loading: ids below the bounds count as handed out.
  void reserve_ids(uint64_t node_bound, uint64_t edge_bound);
  // Removes every version the transaction created, by scanning the whole store (log recovery; the
  // engine's rollback uses the transaction's own list instead).
  void discard_uncommitted_versions(TxId tx);

  // --- Labels and dictionaries ---
  // NodeNotFound unless the node is visible to `view`; the check holds `nodes` across the change.
  Result<bool> add_label(NodeId node, std::string_view label, const ReadView& view);
  Result<bool> remove_label(NodeId node, std::string_view label, const ReadView& view);
  // Unchecked label changes by id (rollback restores labels with these).
  bool add_label_id(NodeId node, uint32_t label_id) { return add_label_unchecked(node, label_id); }
  bool remove_label_id(NodeId node, uint32_t label_id) { return remove_label_unchecked(node, label_id); }
  uint32_t get_or_create_label_id(std::string_view label);
  uint32_t get_or_create_edge_type_id(std::string_view type);
  size_t label_count() const { return labels_.size(); }
  size_t edge_type_count() const { return edge_types_.size(); }
  std::optional<std::string_view> label_name(uint32_t id) const { return labels_.name(id); }
  std::optional<std::string_view> edge_type_name(uint32_t id) const { return edge_types_.name(id); }

  // --- Properties ---
  // Not checked against existence or versions: for log replay, fixtures and entities the caller
  // just created.
  void set_node_property(NodeId id, std::string_view key, Value value);
  void set_edge_property(EdgeId id, std::string_view key, Value value);
  std::optional<Value> remove_node_property(NodeId id, std::string_view key);
  std::optional<Value> remove_edge_property(EdgeId id, std::string_view key);
  // Versioned writes (see PropertyStorage::write): NodeNotFound / EdgeNotFound unless the entity is
  // visible to `view`; the value is stored (or removed, `value` absent) at `epoch`. `keep_prior`
  // keeps the old value for readers that do not see the change (and for undoing it). Returns the
  // outcome.
  Result<PropertyStorage<NodeId>::WriteOutcome> write_node_property(NodeId id, std::string_view key,
                                                                    std::optional<Value> value, const ReadView& view,
                                                                    EpochId epoch, bool keep_prior);
  Result<PropertyStorage<EdgeId>::WriteOutcome> write_edge_property(EdgeId id, std::string_view key,
                                                                    std::optional<Value> value, const ReadView& view,
                                                                    EpochId epoch, bool keep_prior);
  // An open transaction's changes of many nodes (or edges) under one key become committed at `epoch`.
  void commit_property_changes(bool nodes, std::span<const uint64_t> ids, std::string_view key, TxId tx,
                               EpochId epoch) {
    if (nodes) node_props_.commit_changes(ids, key, tx.value, epoch.value);
    else edge_props_.commit_changes(ids, key, tx.value, epoch.value);
  }
  void undo_property_change(NodeId id, std::string_view key, TxId tx, EpochId epoch = EpochId(kPendingEpoch));
  void undo_property_change(EdgeId id, std::string_view key, TxId tx, EpochId epoch = EpochId(kPendingEpoch));
  // Forgets older values no reader at `oldest` or later needs.
  void forget_history_before(EpochId oldest);
  bool has_property_history() const { return node_props_.has_history() || edge_props_.has_history(); }
  std::optional<Value> node_property(NodeId id, std::string_view key, const ReadView& view) const {
    return node_props_.get_visible(id, key, view);
  }
  std::optional<Value> edge_property(EdgeId id, std::string_view key, const ReadView& view) const {
    return edge_props_.get_visible(id, key, view);
  }
  size_t property_key_count() const;

  // --- Node property indexes ---
  // Declared per (label, key); one value index per key serves every label that declares it (a
  // seek through it still checks the label). Indexes are built at once and kept exact by every
  // property write. create_index is false when the pair was declared already, drop_index when it
  // was not.
  bool create_index(std::string_view label, std::string_view key);
  bool drop_index(std::string_view label, std::string_view key);
  bool has_index(std::string_view label, std::string_view key) const;
  // The declared pairs, ordered.
  std::vector<std::pair<std::string, std::string>> indexes() const;
  // Candidate nodes through the index of `key` (see PropertyStorage::index_equal / index_range);
  // false when `label` declares no index on `key` or the index cannot answer.
  bool index_equal(std::string_view label, std::string_view key, std::span<const Value> values,
                   std::vector<NodeId>& out) const;
  bool index_range(std::string_view label, std::string_view key, const Value* lower, const Value* upper,
                   size_t limit, std::vector<NodeId>& out) const;

  // --- Enumerations ---
  std::vector<NodeId> node_ids(EpochId epoch) const;
  // The label index for the label (no visibility test); empty for an unknown name.
  std::vector<NodeId> nodes_by_label(std::string_view label) const;
  // Entries in the label index for a label id (no visibility test): lets a scan pick its strategy.
  size_t label_index_size(uint32_t label_id) const;
  uint64_t node_count(EpochId epoch) const;
  uint64_t edge_count(EpochId epoch) const;
  // Planner statistics, in constant time and without visibility tests: the committed nodes that
  // are not deleted, and the edges of a type (absent: of every type) that the adjacency lists hold
  // (uncommitted ones and deleted ones not yet unlinked included).
  uint64_t live_node_count() const;
  uint64_t linked_edge_count(std::optional<uint32_t> type_id) const;
  // Snapshot of the node's (neighbour, edge) pairs; unlinked edges are left out, no epoch test.
  std::vector<AdjacencyEntry> edges_from(NodeId node, Direction direction) const;
  std::optional<std::string> edge_type(EdgeId id, EpochId epoch) const;
  // Edges whose adjacency entries some reader must not see: uncommitted creations and deletions,
  // and deleted edges not unlinked yet. While there are none, the adjacency lists are exactly the
  // committed edges, for every reader.
  uint64_t unsettled_edge_count() const { return unsettled_edges_.load(std::memory_order_acquire); }
  // Whether every adjacency entry is an edge `view` sees, so a walk may skip the version checks:
  // nothing is unsettled and no edge was committed after the view's epoch (a reader on an older
  // snapshot must not meet newer edges). Ask while holding the adjacency lock the walk reads under:
  // a creation raises the newest epoch before it takes that lock to add its entries.
  bool adjacency_settled_for(const ReadView& view) const {
    return unsettled_edges_.load(std::memory_order_acquire) == 0 &&
           newest_edge_version_.load(std::memory_order_acquire) <= view.epoch.value;
  }

  bool has_backward_index() const { return backward_ != nullptr; }
  // One past the largest node / edge id handed out or replayed so far.
  uint64_t node_id_bound() const { return next_node_id_.load(std::memory_order_acquire); }
  uint64_t edge_id_bound() const { return next_edge_id_.load(std::memory_order_acquire); }

  // Calls f(NodeId) for each node visible at `epoch`, ascending by id for dense ids, under the
  // read lock of `nodes` (f must not call back into the store).
  template <typename F>
  void for_each_node_id(EpochId epoch, F&& f) const {
    std::shared_lock lock(nodes_mu_);
    nodes_.for_each([&](uint64_t id, const PackedStamp& v) {
      if (v.visible_at(id, epoch, node_overflow_)) f(NodeId(id));
    });
  }

  // The nodes visible at `epoch`, when no node was created or deleted after it (then the live nodes
  // are exactly the visible ones, to any transaction without uncommitted node changes of its own;
  // see has_pending_node_changes): calls f(base, word) for each run of 64 ids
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
  // order: nodes, edges, label names, edge-type names, label index, node labels, node properties,
  // edge properties. Accessors of a structure that was not asked for must not be called. While a reader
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
      kLabelIndex = 128,
    };

    // The version of a node / the record of an edge, or nullopt when the id has none.
    std::optional<VersionStamp> node(NodeId id) const { return store_->node_stamp(id); }
    std::optional<EdgeSlot> edge(EdgeId id) const { return store_->edge_slot(id); }
    bool node_visible_at(NodeId id, EpochId epoch) const { return node_visible_to(id, epoch, kNoTransaction); }
    bool node_visible_to(NodeId id, EpochId epoch, TxId tx) const {
      const PackedStamp* v = store_->nodes_.find(id.value);
      return v && v->visible_to(id.value, epoch, tx, store_->node_overflow_);
    }
    bool edge_visible_at(EdgeId id, EpochId epoch) const { return edge_visible_to(id, epoch, kNoTransaction); }
    bool edge_visible_to(EdgeId id, EpochId epoch, TxId tx) const {
      const StoredEdge* slot = store_->edges_.find(id.value);
      return slot && slot->version.visible_to(id.value, epoch, tx, store_->edge_overflow_);
    }
    bool node_visible(NodeId id) const { return node_visible_to(id, view_.epoch, view_.tx); }
    // Whether the live nodes are exactly the nodes this reader sees (no node created or deleted
    // after its epoch; `own_pending` says whether its transaction has uncommitted node changes):
    // then node_live, one bit of a bitmap, answers node_visible. Requires kNodes.
    bool nodes_settled(bool own_pending) const {
      return !own_pending && store_->newest_node_version_.load(std::memory_order_acquire) <= view_.epoch.value;
    }
    bool node_live(NodeId id) const { return store_->live_nodes_.contains(id.value); }
    bool edge_visible(EdgeId id) const { return edge_visible_to(id, view_.epoch, view_.tx); }
    const ReadView& view() const { return view_; }
    // Calls f(NodeId, const VersionStamp&) for every node that has a version: dense ids ascending,
    // then ids far beyond the others in hash order. Requires kNodes.
    template <typename F>
    void for_each_node(F&& f) const {
      store_->nodes_.for_each([&](uint64_t id, const PackedStamp& v) {
        if (v.exists()) f(NodeId(id), v.unpack(id, store_->node_overflow_));
      });
    }
    // The id of a label name, or nullopt when no node ever had it. Requires kLabelNames; a scan of
    // the names (the dictionary's own look-up takes a lock that must not be taken under this
    // reader's), so callers resolve a name once, not per row.
    std::optional<uint32_t> label_id(std::string_view name) const {
      for (uint32_t id = 0, n = static_cast<uint32_t>(store_->labels_.size_locked()); id < n; ++id) {
        if (store_->labels_.name_locked(id) == name) return id;
      }
      return std::nullopt;
    }
    // Whether the node carries the label (its newest labels, as label_set gives them), from the
    // label's member set: one bit for a common label. Requires kLabelIndex.
    bool has_label_id(NodeId id, uint32_t label_id) const {
      return label_id < store_->label_index_.size() && store_->label_index_[label_id].contains(id.value);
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
    // The value the reader's view sees in a column (nullptr: none); a value the column keeps as a
    // bare word is rebuilt in `scratch` (see PropertyColumn::get).
    template <typename IdT>
    const Value* value(const PropertyColumn<IdT>* column, IdT id, Value& scratch) const {
      return column ? column->get_visible(id, view_, scratch) : nullptr;
    }

   private:
    friend class LpgStore;
    RecordReader(const LpgStore* store, uint8_t what, const ReadView& view);
    const LpgStore* store_;
    ReadView view_;
    std::shared_lock<std::shared_mutex> nodes_, edges_, label_names_, type_names_, label_index_, node_labels_,
        node_props_, edge_props_;
  };
  // `what` is a combination of RecordReader::Structures; property values are read as `view` sees
  // them.
  RecordReader read_records(uint8_t what, const ReadView& view) const { return RecordReader(this, what, view); }

  // The id of an edge-type / label name, without entering it; nullopt for an unknown name.
  std::optional<uint32_t> find_edge_type_id(std::string_view type) const { return edge_types_.find(type); }
  std::optional<uint32_t> find_label_id(std::string_view label) const { return labels_.find(label); }

  // Whether the node has an edge visible to `view` in `direction`, of `type` when one is given,
  // whose far node carries every label of `end_labels`. Stops at the first match and never copies
  // the whole list.
  bool has_matching_edge(NodeId node, Direction direction, std::optional<std::string_view> type,
                         std::span<const std::string> end_labels, const ReadView& view) const;

  // Holds the read lock of the edge property storage; get(edge) is the edge's value under the key
  // or nullptr (the pointer is valid until the next get()).
  class EdgePropertyReader {
   public:
    const Value* get(EdgeId edge) { return column_ ? column_->get_visible(edge, view_, scratch_) : nullptr; }

   private:
    friend class LpgStore;
    EdgePropertyReader(const PropertyStorage<EdgeId>& storage, std::string_view key, const ReadView& view)
        : lock_(storage.mutex()), column_(storage.column_locked(key)), view_(view) {}
    std::shared_lock<std::shared_mutex> lock_;
    const PropertyColumn<EdgeId>* column_;
    ReadView view_;
    Value scratch_;
  };
  EdgePropertyReader read_edge_property(std::string_view key, const ReadView& view) const {
    return EdgePropertyReader(edge_props_, key, view);
  }

  // The endpoints and type id of an edge visible at `epoch`.
  std::optional<EdgeSlot> edge_record(EdgeId id, EpochId epoch) const;

 private:
  void insert_node(NodeId id, Labels labels, EpochId epoch, TxId tx);
  void insert_edge(EdgeId id, NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx);
  void insert_edge_locked(EdgeId id, NodeId src, NodeId dst, uint32_t type_id, EpochId epoch, TxId tx);
  bool add_label_unchecked(NodeId node, uint32_t label_id);
  bool remove_label_unchecked(NodeId node, uint32_t label_id);
  static void raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least);
  void count_pending_node_change(TxId tx, int delta);

  LpgStoreConfig config_;

  // An edge's record as a slot keeps it: 28 bytes, 4-byte aligned (the ends as 32-bit halves).
  class StoredEdge {
   public:
    PackedStamp version;
    uint32_t type_id = 0;
    NodeId src() const { return NodeId(load(src_)); }
    NodeId dst() const { return NodeId(load(dst_)); }
    void set_ends(NodeId src, NodeId dst) {
      std::memcpy(src_, &src.value, sizeof src.value);
      std::memcpy(dst_, &dst.value, sizeof dst.value);
    }

   private:
    static uint64_t load(const uint32_t (&halves)[2]) {
      uint64_t value;
      std::memcpy(&value, halves, sizeof value);
      return value;
    }
    uint32_t src_[2] = {0, 0};
    uint32_t dst_[2] = {0, 0};
  };
  static_assert(sizeof(StoredEdge) == 28);
  // The stamp / record of an id that has one; the caller holds `nodes` / `edges`.
  std::optional<VersionStamp> node_stamp(NodeId id) const;
  std::optional<EdgeSlot> edge_slot(EdgeId id) const;
  bool node_visible_locked(NodeId id, const ReadView& view) const;
  // An open transaction's own creation.
  static bool own_pending(const VersionStamp& v, TxId tx) { return v.created_by == tx.value && v.is_pending(); }

  mutable std::shared_mutex nodes_mu_;
  SegmentedArray<PackedStamp, 12> nodes_;
  StampOverflow node_overflow_;
  mutable std::shared_mutex edges_mu_;
  SegmentedArray<StoredEdge, 11> edges_;
  StampOverflow edge_overflow_;
  // Linked edges per type id (guarded by edges_mu_): raised where entries are added, lowered where
  // an edge is unlinked.
  std::vector<uint64_t> edges_per_type_;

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
  std::atomic<uint64_t> unsettled_edges_{0};
  // The largest epoch at which an edge was committed (raised before its adjacency entries appear).
  std::atomic<uint64_t> newest_edge_version_{0};
  mutable std::shared_mutex indexes_mu_;  // taken before the node property storage's lock
  std::set<std::pair<std::string, std::string>> indexes_;
  // Uncommitted node creations and deletions per open transaction.
  mutable std::mutex pending_nodes_mu_;
  absl::flat_hash_map<uint64_t, uint64_t> pending_nodes_;
};

}  // namespace tessarn
