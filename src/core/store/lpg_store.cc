/*
 * Keeps a versioned labelled property graph in memory. Nodes and edges live in id-indexed slots
 * holding packed version stamps. Around them sit per-node label sets, a per-label id index, a set
 * of live nodes, forward and optional backward adjacency, and node and edge property storage. A
 * write carries either a committed epoch or kPendingEpoch. A pending write is later settled by
 * commit_creation or commit_deletion, or undone by discard_creation, cancel_deletion or
 * cancel_own_deletion; revert_creation and revert_deletion undo a direct write made at a given
 * epoch. The counters newest_node_version_, newest_edge_version_ and unsettled_edges_ change
 * before the structures they describe, so a reader that trusts them never meets a change they do
 * not cover. Locks follow one order: name dictionary, then nodes_mu_, then edges_mu_ or the label
 * locks, then adjacency.
 */
#include "core/store/lpg_store.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include <absl/container/inlined_vector.h>

namespace tessarn {

namespace {

// The views borrow from `names`, so the vector must outlive the result; four inline slots keep the
// usual label count off the heap.
absl::InlinedVector<std::string_view, 4> views_of(const std::vector<std::string>& names) {
  return absl::InlinedVector<std::string_view, 4>(names.begin(), names.end());
}

// The ids of the labels (entered in the dictionary when new), each once, in the order given.
absl::InlinedVector<uint32_t, 4> label_ids_of(NameDictionary& dictionary, std::span<const std::string_view> labels) {
  // Duplicates are found by a linear search, which suits a handful of labels: ["A", "B", "A"]
  // gives [id of A, id of B].
  absl::InlinedVector<uint32_t, 4> label_ids;
  for (std::string_view name : labels) {
    uint32_t lid = dictionary.get_or_create(name);
    if (std::find(label_ids.begin(), label_ids.end(), lid) == label_ids.end()) label_ids.push_back(lid);
  }
  return label_ids;
}

}  // namespace

std::shared_ptr<LpgStore> LpgStore::with_config(LpgStoreConfig config) {
  return std::make_shared<LpgStore>(config);
}

// Without the backward index, backward_ stays null: incoming edges are then found by scanning
// every edge slot (node_edges, has_edges).
LpgStore::LpgStore(LpgStoreConfig config) : config_(config) {
  if (config_.backward_edges) backward_ = std::make_unique<ChunkedAdjacency>();
}

// Lifts the counter to at least `at_least` and never lowers it. A failed compare_exchange_weak
// reloads `current`, so the loop ends once another thread has raised it far enough or this store
// succeeds. With the counter at 7 and at_least 5 nothing changes; at 3 it becomes 5.
void LpgStore::raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least) {
  uint64_t current = counter.load(std::memory_order_acquire);
  while (current < at_least &&
         !counter.compare_exchange_weak(current, at_least, std::memory_order_acq_rel)) {
  }
}

// ---------------------------------------------------------------------------------------------
// Creation

void LpgStore::count_pending_node_change(TxId tx, int delta) {
  // Counts one transaction's pending node creations and deletions. The entry is erased when it
  // reaches zero, so has_pending_node_changes only needs a membership test.
  std::lock_guard lock(pending_nodes_mu_);
  uint64_t& count = pending_nodes_[tx.value];
  count += delta;
  if (count == 0) pending_nodes_.erase(tx.value);
}

bool LpgStore::has_pending_node_changes(TxId tx) const {
  // A caller without a transaction can have no pending changes, so the lock is skipped.
  if (tx == kNoTransaction) return false;
  std::lock_guard lock(pending_nodes_mu_);
  return pending_nodes_.contains(tx.value);
}

std::optional<VersionStamp> LpgStore::node_stamp(NodeId id) const {
  // Takes no lock: callers hold nodes_mu_, as write_node_property does. An empty or missing slot
  // gives nullopt.
  const PackedStamp* packed = nodes_.find(id.value);
  if (!packed || !packed->exists()) return std::nullopt;
  return packed->unpack(id.value, node_overflow_);
}

std::optional<EdgeSlot> LpgStore::edge_slot(EdgeId id) const {
  // Takes no lock: callers hold edges_mu_, as edge_record and write_edge_property do.
  const StoredEdge* slot = edges_.find(id.value);
  if (!slot || !slot->version.exists()) return std::nullopt;
  return EdgeSlot{slot->version.unpack(id.value, edge_overflow_), slot->src(), slot->dst(), slot->type_id};
}

bool LpgStore::node_visible_locked(NodeId id, const ReadView& view) const {
  // The caller must already hold nodes_mu_ in either mode; a missing slot counts as not visible.
  const PackedStamp* packed = nodes_.find(id.value);
  return packed && packed->visible_to(id.value, view.epoch, view.tx, node_overflow_);
}

void LpgStore::insert_node(NodeId id, Labels labels, EpochId epoch, TxId tx) {
  // kPendingEpoch marks an uncommitted creation, which commit_creation or discard_creation settles
  // later.
  const bool pending = epoch.value == kPendingEpoch;
  // Raised before any structure a scan reads changes; an uncommitted node is not live, so it
  // changes nothing a scan's fast path relies on.
  if (!pending) raise_counter(newest_node_version_, epoch.value);
  // Label ids are resolved before any store lock is taken, which keeps the dictionary first in the
  // lock order.
  absl::InlinedVector<uint32_t, 4> label_ids = label_ids_of(labels_, labels);
  if (!label_ids.empty()) {
    std::unique_lock lock(label_index_mu_);
    for (uint32_t lid : label_ids) {
      // Growing the vector adds empty IdSets for any label ids not seen before.
      if (lid >= label_index_.size()) label_index_.resize(lid + 1);
      label_index_[lid].insert(id.value);
    }
  }
  {
    std::unique_lock lock(node_labels_mu_);
    // A replayed id may already have a set: it is replaced.
    if (LabelSet* set = label_ids.empty() ? node_labels_.find(id.value) : &node_labels_.slot(id.value)) {
      set->clear();
      for (uint32_t lid : label_ids) set->insert(lid);
    }
  }
  {
    std::unique_lock lock(nodes_mu_);
    // The stamp records the creator transaction, which commit_creation and own_pending later
    // check.
    nodes_.slot(id.value).pack(id.value, VersionStamp{epoch.value, VersionStamp::kLive, tx.value, 0}, node_overflow_);
    // Only committed nodes join the live set; a pending one joins it in commit_creation, never
    // here.
    if (!pending) live_nodes_.insert(id.value);
  }
  // Released by commit_creation or discard_creation.
  if (pending) count_pending_node_change(tx, +1);
}

NodeId LpgStore::create_node_versioned(Labels labels, EpochId epoch, TxId tx) {
  // fetch_add hands out a unique id without a lock; insert_node then fills the slot.
  NodeId id(next_node_id_.fetch_add(1, std::memory_order_acq_rel));
  insert_node(id, labels, epoch, tx);
  return id;
}

NodeId LpgStore::create_node_versioned(const std::vector<std::string>& labels, EpochId epoch, TxId tx) {
  auto views = views_of(labels);
  return create_node_versioned(Labels(views.data(), views.size()), epoch, tx);
}

void LpgStore::create_node_with_id(NodeId id, Labels labels, EpochId epoch) {
  insert_node(id, labels, epoch, kNoTransaction);
  // Later generated ids must not reuse a replayed one, so the counter is raised past it. For the
  // largest id, id + 1 would wrap to 0, so the counter is raised to the id itself.
  raise_counter(next_node_id_, id.value == ~uint64_t{0} ? id.value : id.value + 1);
}

void LpgStore::create_node_with_id(NodeId id, const std::vector<std::string>& labels, EpochId epoch) {
  auto views = views_of(labels);
  create_node_with_id(id, Labels(views.data(), views.size()), epoch);
}

void LpgStore::insert_edge(EdgeId id, NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx) {
  // The type name is interned before any store lock is taken.
  insert_edge_locked(id, src, dst, edge_types_.get_or_create(type), epoch, tx);
}

// Takes `edges`, then the adjacency locks; create_edge_checked calls it holding `nodes`.
void LpgStore::insert_edge_locked(EdgeId id, NodeId src, NodeId dst, uint32_t type_id, EpochId epoch, TxId tx) {
  // Counted before the entries appear, so a reader that finds no unsettled edges never meets one.
  if (epoch.value == kPendingEpoch) unsettled_edges_.fetch_add(1, std::memory_order_acq_rel);
  else raise_counter(newest_edge_version_, epoch.value);  // likewise, before the entries appear
  {
    std::unique_lock lock(edges_mu_);
    // slot() creates the slot when the id is new; a replayed id overwrites the stamp, ends and
    // type in place.
    StoredEdge& slot = edges_.slot(id.value);
    slot.version.pack(id.value, VersionStamp{epoch.value, VersionStamp::kLive, tx.value, 0}, edge_overflow_);
    slot.set_ends(src, dst);
    slot.type_id = type_id;
    if (type_id >= edges_per_type_.size()) edges_per_type_.resize(type_id + 1);
    // Per-type count of linked edges; unlink_deleted_edge decrements it, and linked_edge_count
    // reads it.
    ++edges_per_type_[type_id];
  }
  // The adjacency indexes lock themselves; the backward index stores each edge from dst to src, so
  // its lists answer incoming lookups.
  forward_.add_edge(src, dst, id, type_id);
  if (backward_) backward_->add_edge(dst, src, id, type_id);
}

EdgeId LpgStore::create_edge_versioned(NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx) {
  EdgeId id(next_edge_id_.fetch_add(1, std::memory_order_acq_rel));
  insert_edge(id, src, dst, type, epoch, tx);
  return id;
}

Result<EdgeId> LpgStore::create_edge_checked(NodeId src, NodeId dst, std::string_view type, const ReadView& view,
                                            EpochId epoch) {
  // The type is entered first: the dictionary lock comes after `nodes` in the lock order.
  uint32_t type_id = edge_types_.get_or_create(type);
  // `nodes` stays held until the adjacency entries are in: a node deletion marks the node under
  // the write lock and only then collects its edges, so it either fails our check or finds the edge.
  std::shared_lock nodes_lock(nodes_mu_);
  // Both ends must be visible to the caller's view. If dst is deleted, the result is
  // node_not_found(dst), and no edge id has been used yet.
  for (NodeId end : {src, dst}) {
    if (!node_visible_locked(end, view)) return Error::node_not_found(end);
  }
  // The id is taken only after the check passes, while nodes_mu_ is still held.
  EdgeId id(next_edge_id_.fetch_add(1, std::memory_order_acq_rel));
  insert_edge_locked(id, src, dst, type_id, epoch, view.tx);
  return id;
}

void LpgStore::create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view type, EpochId epoch) {
  // A replayed edge has no transaction, as with create_node_with_id.
  insert_edge(id, src, dst, type, epoch, kNoTransaction);
  // Same wrap guard as create_node_with_id.
  raise_counter(next_edge_id_, id.value == ~uint64_t{0} ? id.value : id.value + 1);
}

// ---------------------------------------------------------------------------------------------
// Bulk import

NodeId LpgStore::create_nodes_bulk(Labels labels, uint64_t count, EpochId epoch) {
  // The whole range first .. first + count - 1 is reserved at once. For count 0, nothing is
  // created and the current next id comes back.
  const uint64_t first = next_node_id_.fetch_add(count, std::memory_order_acq_rel);
  if (count == 0) return NodeId(first);
  // Raised before the live set and indexes change, as insert_node does for committed nodes.
  raise_counter(newest_node_version_, epoch.value);
  absl::InlinedVector<uint32_t, 4> label_ids = label_ids_of(labels_, labels);
  if (!label_ids.empty()) {
    {
      std::unique_lock lock(label_index_mu_);
      for (uint32_t lid : label_ids) {
        if (lid >= label_index_.size()) label_index_.resize(lid + 1);
        // Every id in the range gets every label: from first 10 with count 3, ids 10, 11 and 12
        // join each label's set.
        for (uint64_t id = first; id < first + count; ++id) label_index_[lid].insert(id);
      }
    }
    std::unique_lock lock(node_labels_mu_);
    for (uint64_t id = first; id < first + count; ++id) {
      LabelSet& set = node_labels_.slot(id);
      // Fresh slots hold no labels, so each set ends up as label_ids.
      for (uint32_t lid : label_ids) set.insert(lid);
    }
  }
  std::unique_lock lock(nodes_mu_);
  // One committed stamp, with no creator transaction, is shared by the whole range.
  const VersionStamp stamp{epoch.value, VersionStamp::kLive, kNoTransaction.value, 0};
  for (uint64_t id = first; id < first + count; ++id) {
    nodes_.slot(id).pack(id, stamp, node_overflow_);
    live_nodes_.insert(id);
  }
  return NodeId(first);
}

// Pairs sources[i] with targets[i]. Every end is checked before anything is written, so one
// invisible node fails the whole batch and leaves no edges behind.
Result<EdgeId> LpgStore::create_edges_bulk(std::span<const NodeId> sources, std::span<const NodeId> targets,
                                           std::string_view type, const ReadView& view, EpochId epoch) {
  uint32_t type_id = edge_types_.get_or_create(type);
  // As in create_edge_checked: `nodes` is held until the adjacency entries are in.
  std::shared_lock nodes_lock(nodes_mu_);
  for (size_t i = 0; i < sources.size(); ++i) {
    for (NodeId end : {sources[i], targets[i]}) {
      if (!node_visible_locked(end, view)) return Error::node_not_found(end);
    }
  }
  const uint64_t count = sources.size();
  // Raised before any entry appears, as in insert_edge_locked.
  if (epoch.value != kPendingEpoch) raise_counter(newest_edge_version_, epoch.value);
  // The batch gets contiguous ids starting at first; slot i holds edge first + i.
  const EdgeId first(next_edge_id_.fetch_add(count, std::memory_order_acq_rel));
  if (count == 0) return first;
  {
    std::unique_lock lock(edges_mu_);
    const VersionStamp stamp{epoch.value, VersionStamp::kLive, view.tx.value, 0};
    for (uint64_t i = 0; i < count; ++i) {
      StoredEdge& slot = edges_.slot(first.value + i);
      slot.version.pack(first.value + i, stamp, edge_overflow_);
      slot.set_ends(sources[i], targets[i]);
      slot.type_id = type_id;
    }
    if (type_id >= edges_per_type_.size()) edges_per_type_.resize(type_id + 1);
    // Counted once for the whole batch rather than per edge.
    edges_per_type_[type_id] += count;
  }
  // One snapshot of the node id bound, handed to both adjacency indexes.
  const uint64_t node_bound = next_node_id_.load(std::memory_order_acquire);
  // The two indexes have locks of their own: for a large batch, fill them side by side.
  std::optional<std::thread> backward;
  // Below 100,000 edges a second thread is not worth starting, so the backward index is filled
  // after the forward one.
  if (backward_ && count >= 100000) {
    try {
      // The lambda captures the spans and locals by reference; the join below keeps them alive
      // until it finishes.
      backward.emplace([&] { backward_->add_edges(targets, sources, first, type_id, node_bound); });
    } catch (const std::system_error&) {
      // No thread to be had: the same work, one index after the other.
    }
  }
  // Runs on this thread while the backward index fills on the other, if one was started.
  forward_.add_edges(sources, targets, first, type_id, node_bound);
  if (backward) {
    // Must join before returning: the thread still reads `targets`, `sources` and `first`.
    backward->join();
  } else if (backward_) {
    backward_->add_edges(targets, sources, first, type_id, node_bound);
  }
  return first;
}

// Passes the column to the node property storage unchanged.
void LpgStore::set_node_property_column(NodeId first, std::string_view key, std::span<const Value> values) {
  node_props_.set_column(first, key, values);
}

void LpgStore::set_edge_property_column(EdgeId first, std::string_view key, std::span<const Value> values) {
  edge_props_.set_column(first, key, values);
}

// ---------------------------------------------------------------------------------------------
// Reads

std::optional<Node> LpgStore::get_node(NodeId id, const ReadView& view) const {
  // nodes_mu_ stays held for the whole copy, so the node cannot be deleted between the visibility
  // check and the read of its labels and properties.
  std::shared_lock nodes_lock(nodes_mu_);
  if (!node_visible_locked(id, view)) return std::nullopt;
  Node node;
  node.id = id;
  {
    // name_locked reads the label dictionary without locking it, so its names mutex is taken here,
    // before node_labels_mu_.
    std::shared_lock names_lock(labels_.names_mutex());
    std::shared_lock labels_lock(node_labels_mu_);
    if (const LabelSet* set = node_labels_.find(id.value); set && !set->empty()) {
      node.labels.reserve(set->size());
      // Labels come out in LabelSet order, which is unsorted.
      for (uint32_t lid : *set) node.labels.emplace_back(labels_.name_locked(lid));
    }
    // Only property values visible to the view are copied.
    node_props_.append_visible(id, view, node.properties);
  }
  return node;
}

std::optional<Edge> LpgStore::get_edge(EdgeId id, const ReadView& view) const {
  std::shared_lock edges_lock(edges_mu_);
  const StoredEdge* slot = edges_.find(id.value);
  // A missing slot or a version the view cannot see both give nullopt.
  if (!slot || !slot->version.visible_to(id.value, view.epoch, view.tx, edge_overflow_)) return std::nullopt;
  std::optional<std::string_view> type = edge_types_.name(slot->type_id);
  // An unknown type id also gives nullopt rather than an empty type name.
  if (!type) return std::nullopt;
  Edge edge;
  edge.id = id;
  edge.src = slot->src();
  edge.dst = slot->dst();
  edge.edge_type = std::string(*type);
  edge_props_.append_visible(id, view, edge.properties);
  return edge;
}

bool LpgStore::node_visible_to(NodeId id, EpochId epoch, TxId tx) const {
  std::shared_lock lock(nodes_mu_);
  // Builds a view from the epoch and transaction so the locked check can be reused.
  return node_visible_locked(id, ReadView{epoch, tx});
}

bool LpgStore::edge_visible_to(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock lock(edges_mu_);
  const StoredEdge* slot = edges_.find(id.value);
  return slot && slot->version.visible_to(id.value, epoch, tx, edge_overflow_);
}

// Checks visibility by epoch alone; no transaction's own pending writes are considered.
std::optional<EdgeSlot> LpgStore::edge_record(EdgeId id, EpochId epoch) const {
  std::shared_lock lock(edges_mu_);
  std::optional<EdgeSlot> slot = edge_slot(id);
  if (!slot || !slot->version.visible_at(epoch)) return std::nullopt;
  return slot;
}

// ---------------------------------------------------------------------------------------------
// Deletion

LpgStore::DeleteOutcome LpgStore::delete_node(NodeId id, const ReadView& view, EpochId epoch) {
  // Returns NotVisible, OwnCreation, Marked (pending deletion) or Deleted (committed at `epoch`).
  const bool pending = epoch.value == kPendingEpoch;
  {
    std::unique_lock nodes_lock(nodes_mu_);
    PackedStamp* packed = nodes_.find(id.value);
    if (!packed || !packed->visible_to(id.value, view.epoch, view.tx, node_overflow_)) return DeleteOutcome::NotVisible;
    VersionStamp v = packed->unpack(id.value, node_overflow_);
    // Scans read it under `nodes`: raised before the live set changes.
    if (!pending) raise_counter(newest_node_version_, epoch.value);
    // The transaction deletes a node it created itself. deleted_epoch becomes kPendingEpoch - 1,
    // which is not kLive, so commit_creation sees it as deleted. No new pending count is added,
    // because the creation already holds one.
    if (v.created_by == view.tx.value && v.is_pending()) {
      // The transaction's own creation: deleting it deletes it for good at commit. Kept pending,
      // so rollback and commit treat it like any other creation.
      v.deleted_epoch = kPendingEpoch - 1;
      packed->pack(id.value, v, node_overflow_);
      return DeleteOutcome::OwnCreation;
    }
    // A pending deletion only records the marking transaction. deleted_epoch stays kLive, so every
    // other reader still sees the node.
    if (pending) {
      // Another open transaction may have marked it first; its commit or rollback decides, and
      // this transaction's commit stamps the deletion from its own list.
      if (v.deleting_tx == 0) v.deleting_tx = view.tx.value;
    } else {
      v.deleted_epoch = epoch.value;
      live_nodes_.erase(id.value);
    }
    packed->pack(id.value, v, node_overflow_);
  }
  // One count per marked node, released by commit_deletion or cancel_deletion.
  if (pending) count_pending_node_change(view.tx, +1);
  return pending ? DeleteOutcome::Marked : DeleteOutcome::Deleted;
}

LpgStore::DeleteOutcome LpgStore::delete_edge(EdgeId id, const ReadView& view, EpochId epoch) {
  const bool pending = epoch.value == kPendingEpoch;
  std::unique_lock lock(edges_mu_);
  StoredEdge* slot = edges_.find(id.value);
  if (!slot || !slot->version.visible_to(id.value, view.epoch, view.tx, edge_overflow_))
    return DeleteOutcome::NotVisible;
  VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
  DeleteOutcome outcome;
  // Same own-creation rule as delete_node. unsettled_edges_ is not raised again, because the
  // pending creation already counted the edge.
  if (v.created_by == view.tx.value && v.is_pending()) {
    v.deleted_epoch = kPendingEpoch - 1;
    outcome = DeleteOutcome::OwnCreation;
  } else {
    // A deleted edge stays in the adjacency lists until it is unlinked: count it from now on.
    unsettled_edges_.fetch_add(1, std::memory_order_acq_rel);
    if (pending) {
      if (v.deleting_tx == 0) v.deleting_tx = view.tx.value;
      outcome = DeleteOutcome::Marked;
    } else {
      v.deleted_epoch = epoch.value;
      outcome = DeleteOutcome::Deleted;
    }
  }
  slot->version.pack(id.value, v, edge_overflow_);
  return outcome;
}

bool LpgStore::delete_node_at_epoch(NodeId id, EpochId epoch) {
  // A view at `epoch` with no transaction; the node is deleted at that epoch and then unlinked at
  // once.
  if (delete_node(id, ReadView{epoch}, epoch) == DeleteOutcome::NotVisible) return false;
  unlink_deleted_node(id);
  return true;
}

bool LpgStore::delete_edge_at_epoch(EdgeId id, EpochId epoch) {
  // Same pattern for edges: delete at the epoch, then unlink.
  if (delete_edge(id, ReadView{epoch}, epoch) == DeleteOutcome::NotVisible) return false;
  unlink_deleted_edge(id);
  return true;
}

// Takes the node out of every label index, empties its label set and drops its properties; its
// stamp is left untouched. Locks are taken as nodes_mu_, label_index_mu_, node_labels_mu_, so
// nothing that takes them in that order can deadlock here.
void LpgStore::unlink_deleted_node(NodeId id) {
  {
    std::unique_lock nodes_lock(nodes_mu_);
    std::unique_lock index_lock(label_index_mu_);
    std::unique_lock labels_lock(node_labels_mu_);
    if (LabelSet* set = node_labels_.find(id.value)) {
      for (uint32_t lid : *set)
        if (lid < label_index_.size()) label_index_[lid].erase(id.value);
      set->clear();
    }
  }
  node_props_.remove_entity(id);
}

void LpgStore::unlink_deleted_edge(EdgeId id) {
  // The ends and type are read under edges_mu_. The adjacency indexes are marked after it is
  // released, because they lock themselves.
  NodeId src, dst;
  {
    std::unique_lock lock(edges_mu_);
    StoredEdge* slot = edges_.find(id.value);
    // A missing slot returns early, so neither counter changes.
    if (!slot) return;
    src = slot->src();
    dst = slot->dst();
    // The check keeps the count from wrapping below zero.
    if (slot->type_id < edges_per_type_.size() && edges_per_type_[slot->type_id] > 0) --edges_per_type_[slot->type_id];
  }
  forward_.mark_deleted(src, id);
  if (backward_) backward_->mark_deleted(dst, id);
  edge_props_.remove_entity(id);
  // Releases the one unsettled count that creation, deletion or revert_creation added.
  unsettled_edges_.fetch_sub(1, std::memory_order_acq_rel);
}

std::vector<EdgeId> LpgStore::node_edges(NodeId node, const ReadView& view) const {
  std::vector<EdgeId> ids;
  // The adjacency entries are copied out before edges_mu_ is taken. Without a backward index only
  // outgoing entries exist, and incoming edges come from the scan below.
  std::vector<AdjacencyEntry> entries = edges_from(node, backward_ ? Direction::Both : Direction::Outgoing);
  std::shared_lock lock(edges_mu_);
  for (const AdjacencyEntry& e : entries) {
    const StoredEdge* slot = edges_.find(e.edge.value);
    if (!slot || !slot->version.visible_to(e.edge.value, view.epoch, view.tx, edge_overflow_)) continue;
    // A self-loop is listed in both directions: once is enough.
    if (slot->src() == node && slot->dst() == node && std::find(ids.begin(), ids.end(), e.edge) != ids.end()) continue;
    ids.push_back(e.edge);
  }
  if (!backward_) {
    // A full scan over every edge slot finds the incoming edges; self-loops are excluded because
    // the forward list already returned them.
    edges_.for_each([&](uint64_t id, const StoredEdge& slot) {
      if (slot.dst() == node && slot.src() != node && slot.version.visible_to(id, view.epoch, view.tx, edge_overflow_))
        ids.push_back(EdgeId(id));
    });
  }
  return ids;
}

bool LpgStore::has_edges(NodeId node, const ReadView& view) const {
  // Without a backward index, Both yields only outgoing entries; the scan below covers incoming
  // edges.
  std::vector<AdjacencyEntry> entries = edges_from(node, Direction::Both);
  std::shared_lock lock(edges_mu_);
  for (const AdjacencyEntry& e : entries) {
    const StoredEdge* slot = edges_.find(e.edge.value);
    if (slot && slot->version.visible_to(e.edge.value, view.epoch, view.tx, edge_overflow_)) return true;
  }
  if (backward_) return false;
  bool found = false;
  edges_.for_each([&](uint64_t id, const StoredEdge& slot) {
    if (!found && slot.dst() == node && slot.version.visible_to(id, view.epoch, view.tx, edge_overflow_)) found = true;
  });
  return found;
}

// ---------------------------------------------------------------------------------------------
// Commit and rollback

bool LpgStore::commit_creation(NodeId id, TxId tx, EpochId epoch) {
  // Raised before the node joins the live set. Returns true when the same transaction also deleted
  // the node, and false when it never did, or when the stamp is not this transaction's pending
  // creation.
  raise_counter(newest_node_version_, epoch.value);
  bool deleted = false;
  {
    std::unique_lock lock(nodes_mu_);
    PackedStamp* packed = nodes_.find(id.value);
    if (!packed) return false;
    VersionStamp v = packed->unpack(id.value, node_overflow_);
    // Only the creator's pending stamp is committed, so a repeated call returns false and changes
    // nothing.
    if (v.created_by != tx.value || !v.is_pending()) return false;
    v.created_epoch = epoch.value;
    v.created_by = kNoTransaction.value;  // committed: no reader needs its creator any more
    deleted = v.deleted_epoch != VersionStamp::kLive;
    if (deleted) {
      v.deleted_epoch = epoch.value;  // created and deleted by the same transaction: never seen
    } else {
      live_nodes_.insert(id.value);
    }
    packed->pack(id.value, v, node_overflow_);
  }
  // Releases the count insert_node added.
  count_pending_node_change(tx, -1);
  return deleted;
}

// A committed live edge raises newest_edge_version_ and leaves the unsettled count. An edge
// created and deleted in the same transaction stays counted until unlink_deleted_edge.
bool LpgStore::commit_creation(EdgeId id, TxId tx, EpochId epoch) {
  std::unique_lock lock(edges_mu_);
  StoredEdge* slot = edges_.find(id.value);
  if (!slot) return false;
  VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
  if (v.created_by != tx.value || !v.is_pending()) return false;
  v.created_epoch = epoch.value;
  v.created_by = kNoTransaction.value;  // committed: no reader needs its creator any more
  const bool deleted = v.deleted_epoch != VersionStamp::kLive;
  if (deleted) v.deleted_epoch = epoch.value;  // stays counted until it is unlinked
  else raise_counter(newest_edge_version_, epoch.value);  // before the edge stops counting as unsettled
  slot->version.pack(id.value, v, edge_overflow_);
  if (!deleted) unsettled_edges_.fetch_sub(1, std::memory_order_acq_rel);
  return deleted;
}

// Completes a pending deletion. The marker is cleared if this transaction set it, and
// deleted_epoch is set only while it is still kLive, so a node already deleted keeps its first
// epoch.
void LpgStore::commit_deletion(NodeId id, TxId tx, EpochId epoch) {
  raise_counter(newest_node_version_, epoch.value);
  {
    std::unique_lock lock(nodes_mu_);
    PackedStamp* packed = nodes_.find(id.value);
    if (!packed || !packed->exists()) return;
    VersionStamp v = packed->unpack(id.value, node_overflow_);
    if (v.deleting_tx == tx.value) v.deleting_tx = 0;
    if (v.deleted_epoch == VersionStamp::kLive) {
      v.deleted_epoch = epoch.value;
      live_nodes_.erase(id.value);
    }
    packed->pack(id.value, v, node_overflow_);
  }
  // Releases the count delete_node added when it marked the node.
  count_pending_node_change(tx, -1);
}

void LpgStore::commit_deletion(EdgeId id, TxId tx, EpochId epoch) {
  std::unique_lock lock(edges_mu_);
  StoredEdge* slot = edges_.find(id.value);
  if (!slot || !slot->version.exists()) return;
  VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
  if (v.deleting_tx == tx.value) v.deleting_tx = 0;
  // The unsettled count from delete_edge stays until the edge is unlinked.
  if (v.deleted_epoch == VersionStamp::kLive) v.deleted_epoch = epoch.value;
  slot->version.pack(id.value, v, edge_overflow_);
}

// Rolls back a pending creation. own_pending must hold, the stamp is reset to an empty
// VersionStamp, and the labels and properties are unlinked. The node never joined live_nodes_, so
// that set is not touched.
void LpgStore::discard_creation(NodeId id, TxId tx) {
  {
    std::unique_lock nodes_lock(nodes_mu_);
    PackedStamp* packed = nodes_.find(id.value);
    if (!packed || !own_pending(packed->unpack(id.value, node_overflow_), tx)) return;
    packed->pack(id.value, VersionStamp{}, node_overflow_);
  }
  // Releases the count insert_node added.
  count_pending_node_change(tx, -1);
  unlink_deleted_node(id);
}

void LpgStore::discard_creation(EdgeId id, TxId tx) {
  {
    std::unique_lock lock(edges_mu_);
    StoredEdge* slot = edges_.find(id.value);
    if (!slot || !own_pending(slot->version.unpack(id.value, edge_overflow_), tx)) return;
    // Still counted as unsettled (created, or created and deleted): unlinking uncounts it once.
    slot->version.pack(id.value, VersionStamp{}, edge_overflow_);
  }
  unlink_deleted_edge(id);
}

// Rolls back a pending deletion mark. The marker is cleared only if it is this transaction's, but
// the transaction's count is released either way.
void LpgStore::cancel_deletion(NodeId id, TxId tx) {
  {
    std::unique_lock lock(nodes_mu_);
    PackedStamp* packed = nodes_.find(id.value);
    if (!packed || !packed->exists()) return;
    VersionStamp v = packed->unpack(id.value, node_overflow_);
    if (v.deleting_tx == tx.value) v.deleting_tx = 0;
    packed->pack(id.value, v, node_overflow_);
  }
  count_pending_node_change(tx, -1);
}

void LpgStore::cancel_deletion(EdgeId id, TxId tx) {
  std::unique_lock lock(edges_mu_);
  StoredEdge* slot = edges_.find(id.value);
  if (!slot || !slot->version.exists()) return;
  VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
  if (v.deleting_tx == tx.value) v.deleting_tx = 0;
  slot->version.pack(id.value, v, edge_overflow_);
  // Releases the unsettled count delete_edge added when it marked the edge.
  unsettled_edges_.fetch_sub(1, std::memory_order_acq_rel);
}

// A direct creation's stamp is the only one created at the not yet published `epoch`.
void LpgStore::revert_creation(NodeId id, EpochId epoch) {
  {
    std::unique_lock lock(nodes_mu_);
    PackedStamp* packed = nodes_.find(id.value);
    if (!packed) return;
    VersionStamp v = packed->unpack(id.value, node_overflow_);
    // A stamp created at any other epoch is left alone, as is an empty stamp.
    if (!v.exists() || v.created_epoch != epoch.value) return;
    packed->pack(id.value, VersionStamp{}, node_overflow_);
    // Both the live set and, below, the label index and properties are undone.
    live_nodes_.erase(id.value);
  }
  unlink_deleted_node(id);
}

void LpgStore::revert_creation(EdgeId id, EpochId epoch) {
  {
    std::unique_lock lock(edges_mu_);
    StoredEdge* slot = edges_.find(id.value);
    if (!slot) return;
    VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
    if (!v.exists() || v.created_epoch != epoch.value) return;
    slot->version.pack(id.value, VersionStamp{}, edge_overflow_);
  }
  // A direct creation was never counted as unsettled; this increment balances the decrement in
  // unlink_deleted_edge.
  unsettled_edges_.fetch_add(1, std::memory_order_acq_rel);  // unlinking uncounts it
  unlink_deleted_edge(id);
}

// Only a deletion stamped at exactly `epoch` is reverted; the node goes back into the live set.
void LpgStore::revert_deletion(NodeId id, EpochId epoch) {
  std::unique_lock lock(nodes_mu_);
  PackedStamp* packed = nodes_.find(id.value);
  if (!packed) return;
  VersionStamp v = packed->unpack(id.value, node_overflow_);
  if (!v.exists() || v.deleted_epoch != epoch.value) return;
  v.deleted_epoch = VersionStamp::kLive;
  packed->pack(id.value, v, node_overflow_);
  live_nodes_.insert(id.value);
}

void LpgStore::revert_deletion(EdgeId id, EpochId epoch) {
  std::unique_lock lock(edges_mu_);
  StoredEdge* slot = edges_.find(id.value);
  if (!slot) return;
  VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
  if (!v.exists() || v.deleted_epoch != epoch.value) return;
  v.deleted_epoch = VersionStamp::kLive;
  slot->version.pack(id.value, v, edge_overflow_);
  // Releases the count delete_edge added for this deletion.
  unsettled_edges_.fetch_sub(1, std::memory_order_acq_rel);
}

// Ids are only raised, never lowered, so a bound below the current counters has no effect.
void LpgStore::reserve_ids(uint64_t node_bound, uint64_t edge_bound) {
  raise_counter(next_node_id_, node_bound);
  raise_counter(next_edge_id_, edge_bound);
}

// Turns an OwnCreation deletion back into a live pending creation; the creation itself stays
// pending.
void LpgStore::cancel_own_deletion(NodeId id, TxId tx) {
  std::unique_lock lock(nodes_mu_);
  PackedStamp* packed = nodes_.find(id.value);
  if (!packed) return;
  VersionStamp v = packed->unpack(id.value, node_overflow_);
  if (!own_pending(v, tx)) return;
  v.deleted_epoch = VersionStamp::kLive;
  packed->pack(id.value, v, node_overflow_);
}

void LpgStore::cancel_own_deletion(EdgeId id, TxId tx) {
  std::unique_lock lock(edges_mu_);
  StoredEdge* slot = edges_.find(id.value);
  if (!slot) return;
  VersionStamp v = slot->version.unpack(id.value, edge_overflow_);
  if (!own_pending(v, tx)) return;
  v.deleted_epoch = VersionStamp::kLive;
  slot->version.pack(id.value, v, edge_overflow_);
}

// Ids are collected under shared locks first. discard_creation takes the unique locks itself, so
// it runs only after they are released. Edges are discarded before nodes.
void LpgStore::discard_uncommitted_versions(TxId tx) {
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  {
    std::shared_lock lock(nodes_mu_);
    nodes_.for_each([&](uint64_t id, const PackedStamp& v) {
      if (v.exists() && own_pending(v.unpack(id, node_overflow_), tx)) nodes.push_back(NodeId(id));
    });
  }
  {
    std::shared_lock lock(edges_mu_);
    edges_.for_each([&](uint64_t id, const StoredEdge& slot) {
      if (slot.version.exists() && own_pending(slot.version.unpack(id, edge_overflow_), tx)) edges.push_back(EdgeId(id));
    });
  }
  for (EdgeId id : edges) discard_creation(id, tx);
  for (NodeId id : nodes) discard_creation(id, tx);
}

// ---------------------------------------------------------------------------------------------
// Labels

uint32_t LpgStore::get_or_create_label_id(std::string_view label) { return labels_.get_or_create(label); }

// Interns the type name if it is new and returns its id.
uint32_t LpgStore::get_or_create_edge_type_id(std::string_view type) { return edge_types_.get_or_create(type); }

// Fails with node_not_found when the node is invisible; otherwise false means the label was
// already there.
Result<bool> LpgStore::add_label(NodeId node, std::string_view label, const ReadView& view) {
  // The dictionary is entered before `nodes` is taken, as create_edge_checked does.
  uint32_t lid = labels_.get_or_create(label);
  std::shared_lock lock(nodes_mu_);
  if (!node_visible_locked(node, view)) return Error::node_not_found(node);
  return add_label_unchecked(node, lid);
}

// find rather than get_or_create: an unknown label cannot be on any node, so the result is false
// and the dictionary does not grow.
Result<bool> LpgStore::remove_label(NodeId node, std::string_view label, const ReadView& view) {
  std::optional<uint32_t> lid = labels_.find(label);
  std::shared_lock lock(nodes_mu_);
  if (!node_visible_locked(node, view)) return Error::node_not_found(node);
  return lid && remove_label_unchecked(node, *lid);
}

// The label set changes first, then the index. Each lock is released before the next is taken, so
// the two are briefly out of step.
bool LpgStore::add_label_unchecked(NodeId node, uint32_t lid) {
  {
    std::unique_lock lock(node_labels_mu_);
    // slot() creates a set for a node that had none.
    if (!node_labels_.slot(node.value).insert(lid)) return false;
  }
  {
    std::unique_lock lock(label_index_mu_);
    if (lid >= label_index_.size()) label_index_.resize(lid + 1);
    label_index_[lid].insert(node.value);
  }
  return true;
}

bool LpgStore::remove_label_unchecked(NodeId node, uint32_t lid) {
  {
    std::unique_lock lock(node_labels_mu_);
    LabelSet* set = node_labels_.find(node.value);
    // A node without a set, or without this label, returns false and leaves the index untouched.
    if (!set || !set->erase(lid)) return false;
  }
  {
    std::unique_lock lock(label_index_mu_);
    if (lid < label_index_.size()) label_index_[lid].erase(node.value);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Properties

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value) {
  node_props_.set(id, key, std::move(value));
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value) {
  edge_props_.set(id, key, std::move(value));
}

// Returns the value that was removed, if the storage had one.
std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key) {
  return node_props_.remove(id, key);
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key) {
  return edge_props_.remove(id, key);
}

Result<PropertyStorage<NodeId>::WriteOutcome> LpgStore::write_node_property(NodeId id, std::string_view key,
                                                                            std::optional<Value> value,
                                                                            const ReadView& view, EpochId epoch,
                                                                            bool keep_prior) {
  // Held across the write so that a concurrent deletion cannot slip between check and change.
  std::shared_lock lock(nodes_mu_);
  std::optional<VersionStamp> v = node_stamp(id);
  if (!v || !v->visible_to(view)) return Error::node_not_found(id);
  // The outcome tells whether the write targets the caller's own uncommitted creation.
  const bool own = own_pending(*v, view.tx);
  auto outcome = node_props_.write(id, key, std::move(value), epoch.value, view.tx.value, keep_prior);
  outcome.own_creation = own;
  return outcome;
}

Result<PropertyStorage<EdgeId>::WriteOutcome> LpgStore::write_edge_property(EdgeId id, std::string_view key,
                                                                            std::optional<Value> value,
                                                                            const ReadView& view, EpochId epoch,
                                                                            bool keep_prior) {
  // edge_slot reads without locking, so the shared lock on edges_mu_ covers it.
  std::shared_lock lock(edges_mu_);
  std::optional<EdgeSlot> slot = edge_slot(id);
  if (!slot || !slot->version.visible_to(view)) return Error::edge_not_found(id);
  const bool own = own_pending(slot->version, view.tx);
  auto outcome = edge_props_.write(id, key, std::move(value), epoch.value, view.tx.value, keep_prior);
  outcome.own_creation = own;
  return outcome;
}

void LpgStore::undo_property_change(NodeId id, std::string_view key, TxId tx, EpochId epoch) {
  node_props_.undo_change(id, key, tx.value, epoch.value);
}

void LpgStore::undo_property_change(EdgeId id, std::string_view key, TxId tx, EpochId epoch) {
  edge_props_.undo_change(id, key, tx.value, epoch.value);
}

// Drops property history older than `oldest` in both node and edge storage.
void LpgStore::forget_history_before(EpochId oldest) {
  node_props_.forget_before(oldest.value);
  edge_props_.forget_before(oldest.value);
}

// A key used on both nodes and edges is counted once in each storage.
size_t LpgStore::property_key_count() const { return node_props_.column_count() + edge_props_.column_count(); }

// ---------------------------------------------------------------------------------------------
// Enumerations

std::vector<NodeId> LpgStore::node_ids(EpochId epoch) const {
  std::vector<NodeId> ids;
  // Ids come from for_each_node_id, filtered at `epoch`.
  for_each_node_id(epoch, [&](NodeId id) { ids.push_back(id); });
  return ids;
}

namespace {

// Whether any label declares an index on `key`; a linear pass over all declared pairs.
bool declares_key(const std::set<std::pair<std::string, std::string>>& declared, std::string_view key) {
  for (const auto& [label, declared_key] : declared) {
    if (declared_key == key) return true;
  }
  return false;
}

}  // namespace

// Storage indexes are per key and shared by every label that declares one. Declaring (Person,
// name) builds the index; declaring (City, name) afterwards only records the pair.
bool LpgStore::create_index(std::string_view label, std::string_view key) {
  std::unique_lock lock(indexes_mu_);
  bool key_indexed = declares_key(indexes_, key);
  // Declaring the same pair again returns false.
  if (!indexes_.emplace(std::string(label), std::string(key)).second) return false;
  if (!key_indexed) node_props_.build_index(key);
  return true;
}

bool LpgStore::drop_index(std::string_view label, std::string_view key) {
  std::unique_lock lock(indexes_mu_);
  auto it = indexes_.find(std::pair<std::string, std::string>(label, key));
  if (it == indexes_.end()) return false;
  indexes_.erase(it);
  // The storage index is dropped only when no label still declares the key.
  if (!declares_key(indexes_, key)) node_props_.drop_index(key);
  return true;
}

bool LpgStore::has_index(std::string_view label, std::string_view key) const {
  std::shared_lock lock(indexes_mu_);
  return indexes_.contains(std::pair<std::string, std::string>(label, key));
}

std::vector<std::pair<std::string, std::string>> LpgStore::indexes() const {
  std::shared_lock lock(indexes_mu_);
  return {indexes_.begin(), indexes_.end()};
}

bool LpgStore::index_equal(std::string_view label, std::string_view key, std::span<const Value> values,
                           std::vector<NodeId>& out) const {
  std::shared_lock lock(indexes_mu_);
  // Returns false for an undeclared pair. Otherwise the per-key storage index answers, and no
  // label filter is applied here.
  if (!indexes_.contains(std::pair<std::string, std::string>(label, key))) return false;
  return node_props_.index_equal(key, values, out);
}

bool LpgStore::index_range(std::string_view label, std::string_view key, const Value* lower, const Value* upper,
                           size_t limit, std::vector<NodeId>& out) const {
  std::shared_lock lock(indexes_mu_);
  // Same rule as index_equal: an undeclared pair gives false.
  if (!indexes_.contains(std::pair<std::string, std::string>(label, key))) return false;
  return node_props_.index_range(key, lower, upper, limit, out);
}

std::vector<NodeId> LpgStore::nodes_by_label(std::string_view label) const {
  std::vector<NodeId> ids;
  // An unknown label has no nodes, and the lookup adds nothing to the dictionary.
  std::optional<uint32_t> lid = labels_.find(label);
  if (!lid) return ids;
  std::shared_lock lock(label_index_mu_);
  if (*lid >= label_index_.size()) return ids;
  const IdSet& set = label_index_[*lid];
  ids.reserve(set.size());
  // Ascending when the set is a bitmap, hash order otherwise. Membership is not checked against
  // any epoch, so pending and deleted-but-not-unlinked nodes appear too.
  set.for_each([&](uint64_t id) { ids.push_back(NodeId(id)); });
  return ids;
}

size_t LpgStore::label_index_size(uint32_t label_id) const {
  std::shared_lock lock(label_index_mu_);
  // An id beyond the index has no nodes.
  return label_id < label_index_.size() ? label_index_[label_id].size() : 0;
}

uint64_t LpgStore::node_count(EpochId epoch) const {
  {
    // Settled: the live set is the answer.
    std::shared_lock lock(nodes_mu_);
    // If no node changed after `epoch`, the live set is exactly the answer: with the newest
    // version at 12 and epoch 15, live_nodes_.size() is returned. Otherwise each node is checked
    // at `epoch`.
    if (newest_node_version_.load(std::memory_order_acquire) <= epoch.value) return live_nodes_.size();
  }
  uint64_t count = 0;
  for_each_node_id(epoch, [&](NodeId) { ++count; });
  return count;
}

uint64_t LpgStore::live_node_count() const {
  std::shared_lock lock(nodes_mu_);
  return live_nodes_.size();
}

uint64_t LpgStore::linked_edge_count(std::optional<uint32_t> type_id) const {
  std::shared_lock lock(edges_mu_);
  // With no type given, the counts of all types are summed.
  if (type_id) return *type_id < edges_per_type_.size() ? edges_per_type_[*type_id] : 0;
  uint64_t total = 0;
  for (uint64_t n : edges_per_type_) total += n;
  return total;
}

uint64_t LpgStore::edge_count(EpochId epoch) const {
  std::shared_lock lock(edges_mu_);
  uint64_t count = 0;
  // Visits every edge slot and counts those visible at `epoch`.
  edges_.for_each([&](uint64_t id, const StoredEdge& slot) { count += slot.version.visible_at(id, epoch, edge_overflow_); });
  return count;
}

std::vector<AdjacencyEntry> LpgStore::edges_from(NodeId node, Direction direction) const {
  std::vector<AdjacencyEntry> out;
  // For Both, outgoing entries come first, then incoming ones. Incoming without a backward index
  // yields nothing.
  if (direction != Direction::Incoming) forward_.append_edges_from(node, out);
  if (direction != Direction::Outgoing && backward_) backward_->append_edges_from(node, out);
  return out;
}

std::optional<std::string> LpgStore::edge_type(EdgeId id, EpochId epoch) const {
  std::shared_lock lock(edges_mu_);
  const StoredEdge* slot = edges_.find(id.value);
  if (!slot || !slot->version.visible_at(id.value, epoch, edge_overflow_)) return std::nullopt;
  std::optional<std::string_view> name = edge_types_.name(slot->type_id);
  // An unknown type id gives nullopt.
  if (!name) return std::nullopt;
  return std::string(*name);
}

LpgStore::AdjacencyReader LpgStore::read_adjacency(Direction direction) const {
  // Incoming reads the backward index, which is null when it was not configured; Outgoing and Both
  // read the forward index.
  return AdjacencyReader(direction == Direction::Incoming ? backward_.get() : &forward_);
}

}  // namespace tessarn
