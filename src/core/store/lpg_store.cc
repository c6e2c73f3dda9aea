#include "core/store/lpg_store.h"

#include <algorithm>
#include <mutex>

#include <absl/container/inlined_vector.h>

namespace tessarn {

namespace {

absl::InlinedVector<std::string_view, 4> views_of(const std::vector<std::string>& names) {
  return absl::InlinedVector<std::string_view, 4>(names.begin(), names.end());
}

}  // namespace

std::shared_ptr<LpgStore> LpgStore::with_config(LpgStoreConfig config) {
  return std::make_shared<LpgStore>(config);
}

LpgStore::LpgStore(LpgStoreConfig config) : config_(config) {
  if (config_.backward_edges) backward_ = std::make_unique<ChunkedAdjacency>();
}

void LpgStore::raise_counter(std::atomic<uint64_t>& counter, uint64_t at_least) {
  uint64_t current = counter.load(std::memory_order_acquire);
  while (current < at_least &&
         !counter.compare_exchange_weak(current, at_least, std::memory_order_acq_rel)) {
  }
}

// ---------------------------------------------------------------------------------------------
// Creation

void LpgStore::insert_node(NodeId id, Labels labels, EpochId epoch, TxId tx) {
  raise_counter(newest_node_version_, epoch.value);  // before any structure a scan reads changes
  absl::InlinedVector<uint32_t, 4> label_ids;
  for (std::string_view name : labels) {
    uint32_t lid = labels_.get_or_create(name);
    if (std::find(label_ids.begin(), label_ids.end(), lid) == label_ids.end()) label_ids.push_back(lid);
  }
  if (!label_ids.empty()) {
    std::unique_lock lock(label_index_mu_);
    for (uint32_t lid : label_ids) {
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
    nodes_.slot(id.value) = VersionStamp{epoch.value, VersionStamp::kLive, tx.value};
    live_nodes_.insert(id.value);
  }
  changed();
}

NodeId LpgStore::create_node_versioned(Labels labels, EpochId epoch, TxId tx) {
  NodeId id(next_node_id_.fetch_add(1, std::memory_order_acq_rel));
  insert_node(id, labels, epoch, tx);
  return id;
}

NodeId LpgStore::create_node_versioned(const std::vector<std::string>& labels, EpochId epoch, TxId tx) {
  auto views = views_of(labels);
  return create_node_versioned(Labels(views.data(), views.size()), epoch, tx);
}

void LpgStore::create_node_with_id(NodeId id, Labels labels) {
  insert_node(id, labels, current_epoch(), kNoTransaction);
  raise_counter(next_node_id_, id.value == ~uint64_t{0} ? id.value : id.value + 1);
}

void LpgStore::create_node_with_id(NodeId id, const std::vector<std::string>& labels) {
  auto views = views_of(labels);
  create_node_with_id(id, Labels(views.data(), views.size()));
}

void LpgStore::insert_edge(EdgeId id, NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx) {
  insert_edge_locked(id, src, dst, edge_types_.get_or_create(type), epoch, tx);
}

// Takes `edges`, then the adjacency locks; create_edge_checked calls it holding `nodes`.
void LpgStore::insert_edge_locked(EdgeId id, NodeId src, NodeId dst, uint32_t type_id, EpochId epoch, TxId tx) {
  {
    std::unique_lock lock(edges_mu_);
    edges_.slot(id.value) = EdgeSlot{VersionStamp{epoch.value, VersionStamp::kLive, tx.value}, src, dst, type_id};
  }
  forward_.add_edge(src, dst, id, type_id);
  if (backward_) backward_->add_edge(dst, src, id, type_id);
  changed();
}

EdgeId LpgStore::create_edge_versioned(NodeId src, NodeId dst, std::string_view type, EpochId epoch, TxId tx) {
  EdgeId id(next_edge_id_.fetch_add(1, std::memory_order_acq_rel));
  insert_edge(id, src, dst, type, epoch, tx);
  return id;
}

Result<EdgeId> LpgStore::create_edge_checked(NodeId src, NodeId dst, std::string_view type, EpochId epoch,
                                            TxId tx) {
  // The type is entered first: the dictionary lock comes after `nodes` in the lock order.
  uint32_t type_id = edge_types_.get_or_create(type);
  // `nodes` stays held until the adjacency entries are in: a node deletion marks the node under
  // the write lock and only then collects its edges, so it either fails our check or finds the edge.
  std::shared_lock nodes_lock(nodes_mu_);
  for (NodeId end : {src, dst}) {
    const VersionStamp* v = nodes_.find(end.value);
    if (!v || !v->visible_to(epoch, tx)) return Error::node_not_found(end);
  }
  EdgeId id(next_edge_id_.fetch_add(1, std::memory_order_acq_rel));
  insert_edge_locked(id, src, dst, type_id, epoch, tx);
  return id;
}

void LpgStore::create_edge_with_id(EdgeId id, NodeId src, NodeId dst, std::string_view type) {
  insert_edge(id, src, dst, type, current_epoch(), kNoTransaction);
  raise_counter(next_edge_id_, id.value == ~uint64_t{0} ? id.value : id.value + 1);
}

// ---------------------------------------------------------------------------------------------
// Reads

template <typename Visible>
std::optional<Node> LpgStore::read_node(NodeId id, Visible&& visible) const {
  std::shared_lock nodes_lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(id.value);
  if (!v || !visible(*v)) return std::nullopt;
  Node node;
  node.id = id;
  {
    std::shared_lock names_lock(labels_.names_mutex());
    std::shared_lock labels_lock(node_labels_mu_);
    if (const LabelSet* set = node_labels_.find(id.value); set && !set->empty()) {
      node.labels.reserve(set->size());
      for (uint32_t lid : *set) node.labels.emplace_back(labels_.name_locked(lid));
    }
    node_props_.append_all(id, node.properties);
  }
  return node;
}

template <typename Visible>
std::optional<Edge> LpgStore::read_edge(EdgeId id, Visible&& visible) const {
  std::shared_lock edges_lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (!slot || !visible(slot->version)) return std::nullopt;
  std::optional<std::string_view> type = edge_types_.name(slot->type_id);
  if (!type) return std::nullopt;
  Edge edge;
  edge.id = id;
  edge.src = slot->src;
  edge.dst = slot->dst;
  edge.edge_type = std::string(*type);
  edge_props_.append_all(id, edge.properties);
  return edge;
}

std::optional<Node> LpgStore::get_node_at_epoch(NodeId id, EpochId epoch) const {
  return read_node(id, [epoch](const VersionStamp& v) { return v.visible_at(epoch); });
}

std::optional<Node> LpgStore::get_node_versioned(NodeId id, EpochId epoch, TxId tx) const {
  return read_node(id, [epoch, tx](const VersionStamp& v) { return v.visible_to(epoch, tx); });
}

std::optional<Edge> LpgStore::get_edge_at_epoch(EdgeId id, EpochId epoch) const {
  return read_edge(id, [epoch](const VersionStamp& v) { return v.visible_at(epoch); });
}

std::optional<Edge> LpgStore::get_edge_versioned(EdgeId id, EpochId epoch, TxId tx) const {
  return read_edge(id, [epoch, tx](const VersionStamp& v) { return v.visible_to(epoch, tx); });
}

bool LpgStore::node_visible_at(NodeId id, EpochId epoch) const {
  std::shared_lock lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(id.value);
  return v && v->visible_at(epoch);
}

bool LpgStore::node_visible_to(NodeId id, EpochId epoch, TxId tx) const {
  std::shared_lock lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(id.value);
  return v && v->visible_to(epoch, tx);
}

bool LpgStore::edge_visible_at(EdgeId id, EpochId epoch) const {
  std::shared_lock lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  return slot && slot->version.visible_at(epoch);
}

bool LpgStore::edge_visible_to(EdgeId id, EpochId epoch, TxId tx) const {
  std::shared_lock lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  return slot && slot->version.visible_to(epoch, tx);
}

std::optional<EdgeSlot> LpgStore::edge_record(EdgeId id) const {
  std::shared_lock lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (!slot || !slot->version.visible_at(current_epoch())) return std::nullopt;
  return *slot;
}

// ---------------------------------------------------------------------------------------------
// Deletion

bool LpgStore::delete_node_at_epoch(NodeId id, EpochId epoch) {
  raise_counter(newest_node_version_, epoch.value);  // before any structure a scan reads changes
  {
    std::unique_lock nodes_lock(nodes_mu_);
    VersionStamp* v = nodes_.find(id.value);
    if (!v || !v->visible_at(epoch)) return false;
    if (v->deleted_epoch == VersionStamp::kLive) {
      v->deleted_epoch = epoch.value;
      live_nodes_.erase(id.value);
    }
    std::unique_lock index_lock(label_index_mu_);
    std::unique_lock labels_lock(node_labels_mu_);
    if (LabelSet* set = node_labels_.find(id.value)) {
      for (uint32_t lid : *set)
        if (lid < label_index_.size()) label_index_[lid].erase(id.value);
      set->clear();
    }
  }
  node_props_.remove_entity(id);
  changed();
  return true;
}

bool LpgStore::delete_edge_at_epoch(EdgeId id, EpochId epoch) {
  NodeId src, dst;
  {
    std::unique_lock lock(edges_mu_);
    EdgeSlot* slot = edges_.find(id.value);
    if (!slot || !slot->version.visible_at(epoch)) return false;
    src = slot->src;
    dst = slot->dst;
    if (slot->version.deleted_epoch == VersionStamp::kLive) slot->version.deleted_epoch = epoch.value;
  }
  forward_.mark_deleted(src, id);
  if (backward_) backward_->mark_deleted(dst, id);
  edge_props_.remove_entity(id);
  changed();
  return true;
}

void LpgStore::delete_node_edges(NodeId node) { delete_node_edges(node, current_epoch()); }

void LpgStore::delete_node_edges(NodeId node, EpochId epoch) {
  std::vector<EdgeId> ids;
  for (const AdjacencyEntry& e : forward_.edges_from(node)) ids.push_back(e.edge);
  if (backward_) {
    for (const AdjacencyEntry& e : backward_->edges_from(node)) ids.push_back(e.edge);
  } else {
    std::shared_lock lock(edges_mu_);
    edges_.for_each([&](uint64_t id, const EdgeSlot& slot) {
      if (slot.version.visible_at(epoch) && slot.dst == node) ids.push_back(EdgeId(id));
    });
  }
  // A self-loop is collected twice; its second deletion finds nothing visible.
  for (EdgeId id : ids) delete_edge_at_epoch(id, epoch);
}

bool LpgStore::has_edges(NodeId node, EpochId epoch, TxId tx) const {
  std::vector<AdjacencyEntry> entries = edges_from(node, Direction::Both);
  std::shared_lock lock(edges_mu_);
  for (const AdjacencyEntry& e : entries) {
    const EdgeSlot* slot = edges_.find(e.edge.value);
    if (slot && slot->version.visible_to(epoch, tx)) return true;
  }
  if (backward_) return false;
  bool found = false;
  edges_.for_each([&](uint64_t, const EdgeSlot& slot) {
    if (!found && slot.dst == node && slot.version.visible_to(epoch, tx)) found = true;
  });
  return found;
}

// ---------------------------------------------------------------------------------------------
// Labels

uint32_t LpgStore::get_or_create_label_id(std::string_view label) { return labels_.get_or_create(label); }

uint32_t LpgStore::get_or_create_edge_type_id(std::string_view type) { return edge_types_.get_or_create(type); }

bool LpgStore::add_label(NodeId node, std::string_view label) {
  if (!node_visible_at(node, current_epoch())) return false;
  return add_label_unchecked(node, labels_.get_or_create(label));
}

bool LpgStore::remove_label(NodeId node, std::string_view label) {
  if (!node_visible_at(node, current_epoch())) return false;
  std::optional<uint32_t> lid = labels_.find(label);
  return lid && remove_label_unchecked(node, *lid);
}

Result<bool> LpgStore::add_label_checked(NodeId node, std::string_view label, EpochId epoch, TxId tx) {
  // The dictionary is entered before `nodes` is taken, as create_edge_checked does.
  uint32_t lid = labels_.get_or_create(label);
  std::shared_lock lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(node.value);
  if (!v || !v->visible_to(epoch, tx)) return Error::node_not_found(node);
  return add_label_unchecked(node, lid);
}

Result<bool> LpgStore::remove_label_checked(NodeId node, std::string_view label, EpochId epoch, TxId tx) {
  std::optional<uint32_t> lid = labels_.find(label);
  std::shared_lock lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(node.value);
  if (!v || !v->visible_to(epoch, tx)) return Error::node_not_found(node);
  return lid && remove_label_unchecked(node, *lid);
}

bool LpgStore::add_label_unchecked(NodeId node, uint32_t lid) {
  {
    std::unique_lock lock(node_labels_mu_);
    if (!node_labels_.slot(node.value).insert(lid)) return false;
  }
  {
    std::unique_lock lock(label_index_mu_);
    if (lid >= label_index_.size()) label_index_.resize(lid + 1);
    label_index_[lid].insert(node.value);
  }
  changed();
  return true;
}

bool LpgStore::remove_label_unchecked(NodeId node, uint32_t lid) {
  {
    std::unique_lock lock(node_labels_mu_);
    LabelSet* set = node_labels_.find(node.value);
    if (!set || !set->erase(lid)) return false;
  }
  {
    std::unique_lock lock(label_index_mu_);
    if (lid < label_index_.size()) label_index_[lid].erase(node.value);
  }
  changed();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Properties

void LpgStore::set_node_property(NodeId id, std::string_view key, Value value) {
  node_props_.set(id, key, std::move(value));
  changed();
}

void LpgStore::set_edge_property(EdgeId id, std::string_view key, Value value) {
  edge_props_.set(id, key, std::move(value));
  changed();
}

Status LpgStore::set_node_property_checked(NodeId id, std::string_view key, Value value) {
  // Held across the write so that a concurrent deletion (which clears the properties after marking
  // the node) cannot leave this value behind.
  std::shared_lock lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(id.value);
  if (!v || !v->visible_at(current_epoch())) return Error::node_not_found(id);
  set_node_property(id, key, std::move(value));
  return {};
}

Status LpgStore::set_edge_property_checked(EdgeId id, std::string_view key, Value value) {
  std::shared_lock lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (!slot || !slot->version.visible_at(current_epoch())) return Error::edge_not_found(id);
  set_edge_property(id, key, std::move(value));
  return {};
}

Status LpgStore::set_node_property_checked(NodeId id, std::string_view key, Value value, EpochId epoch,
                                          TxId tx) {
  std::shared_lock lock(nodes_mu_);
  const VersionStamp* v = nodes_.find(id.value);
  if (!v || !v->visible_to(epoch, tx)) return Error::node_not_found(id);
  set_node_property(id, key, std::move(value));
  return {};
}

Status LpgStore::set_edge_property_checked(EdgeId id, std::string_view key, Value value, EpochId epoch,
                                          TxId tx) {
  std::shared_lock lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (!slot || !slot->version.visible_to(epoch, tx)) return Error::edge_not_found(id);
  set_edge_property(id, key, std::move(value));
  return {};
}

std::optional<Value> LpgStore::remove_node_property(NodeId id, std::string_view key) {
  std::optional<Value> old = node_props_.remove(id, key);
  if (old) changed();
  return old;
}

std::optional<Value> LpgStore::remove_edge_property(EdgeId id, std::string_view key) {
  std::optional<Value> old = edge_props_.remove(id, key);
  if (old) changed();
  return old;
}

std::optional<Value> LpgStore::node_property(NodeId id, std::string_view key) const {
  return node_props_.get(id, key);
}

std::optional<Value> LpgStore::edge_property(EdgeId id, std::string_view key) const {
  return edge_props_.get(id, key);
}

size_t LpgStore::property_key_count() const { return node_props_.column_count() + edge_props_.column_count(); }

// ---------------------------------------------------------------------------------------------
// Enumerations

std::vector<NodeId> LpgStore::node_ids() const {
  std::vector<NodeId> ids;
  for_each_node_id([&](NodeId id) { ids.push_back(id); });
  return ids;
}

std::vector<NodeId> LpgStore::nodes_by_label(std::string_view label) const {
  std::vector<NodeId> ids;
  std::optional<uint32_t> lid = labels_.find(label);
  if (!lid) return ids;
  std::shared_lock lock(label_index_mu_);
  if (*lid >= label_index_.size()) return ids;
  const IdSet& set = label_index_[*lid];
  ids.reserve(set.size());
  set.for_each([&](uint64_t id) { ids.push_back(NodeId(id)); });
  return ids;
}

size_t LpgStore::label_index_size(uint32_t label_id) const {
  std::shared_lock lock(label_index_mu_);
  return label_id < label_index_.size() ? label_index_[label_id].size() : 0;
}

uint64_t LpgStore::node_count() const {
  uint64_t count = 0;
  for_each_node_id([&](NodeId) { ++count; });
  return count;
}

uint64_t LpgStore::edge_count() const {
  std::shared_lock lock(edges_mu_);
  EpochId epoch = current_epoch();
  uint64_t count = 0;
  edges_.for_each([&](uint64_t, const EdgeSlot& slot) { count += slot.version.visible_at(epoch); });
  return count;
}

std::vector<AdjacencyEntry> LpgStore::edges_from(NodeId node, Direction direction) const {
  std::vector<AdjacencyEntry> out;
  if (direction != Direction::Incoming) forward_.append_edges_from(node, out);
  if (direction != Direction::Outgoing && backward_) backward_->append_edges_from(node, out);
  return out;
}

std::optional<std::string> LpgStore::edge_type(EdgeId id) const {
  std::shared_lock lock(edges_mu_);
  const EdgeSlot* slot = edges_.find(id.value);
  if (!slot || !slot->version.visible_at(current_epoch())) return std::nullopt;
  std::optional<std::string_view> name = edge_types_.name(slot->type_id);
  if (!name) return std::nullopt;
  return std::string(*name);
}

LpgStore::AdjacencyReader LpgStore::read_adjacency(Direction direction) const {
  return AdjacencyReader(direction == Direction::Incoming ? backward_.get() : &forward_);
}

// ---------------------------------------------------------------------------------------------
// Transactions

void LpgStore::discard_uncommitted_versions(TxId tx) {
  {
    std::unique_lock lock(nodes_mu_);
    nodes_.for_each_mut([&](uint64_t id, VersionStamp& v) {
      if (v.created_by != tx.value) return;
      v = VersionStamp{};
      live_nodes_.erase(id);
    });
  }
  {
    std::unique_lock lock(edges_mu_);
    edges_.for_each_mut([&](uint64_t, EdgeSlot& slot) {
      if (slot.version.created_by == tx.value) slot.version = VersionStamp{};
    });
  }
  changed();
}

}  // namespace tessarn
