#include "engine/transaction.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>

namespace tessarn {

namespace {

Error not_active() {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "Transaction is not active"});
}

Error conflict_on(EntityId entity) {
  return Error::transaction(
      TransactionError{TransactionError::Kind::WriteConflict, "Write-write conflict on entity " + entity.debug()});
}

constexpr EpochId kPending{kPendingEpoch};

// Whether a direct change did change the graph (a refused one takes no epoch).
bool changed(const NodeId&) { return true; }
bool changed(const Result<EdgeId>& r) { return r.ok(); }
bool changed(const Result<bool>& r) { return r.ok() && *r; }
bool changed(const Result<PropertyStorage<NodeId>::WriteOutcome>& r) { return r.ok() && r->conflicting_tx == 0; }

}  // namespace

std::unique_ptr<Transaction> Transaction::begin(std::shared_ptr<LpgStore> store,
                                                std::shared_ptr<TransactionManager> manager) {
  TxId id = manager->begin();
  EpochId snapshot = manager->start_epoch(id).value_or(manager->current_epoch());
  return std::unique_ptr<Transaction>(new Transaction(Mode::Open, std::move(store), std::move(manager), id, snapshot));
}

std::unique_ptr<Transaction> Transaction::direct(std::shared_ptr<LpgStore> store,
                                                 std::shared_ptr<TransactionManager> manager) {
  EpochId now = manager->current_epoch();
  return std::unique_ptr<Transaction>(
      new Transaction(Mode::Direct, std::move(store), std::move(manager), kNoTransaction, now));
}

Transaction::Transaction(Mode mode, std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> manager,
                         TxId id, EpochId snapshot)
    : mode_(mode), store_(std::move(store)), manager_(std::move(manager)), id_(id), snapshot_(snapshot) {}

Transaction::~Transaction() {
  if (mode_ == Mode::Open) (void)rollback();
}

ReadView Transaction::view() const {
  if (mode_ == Mode::Direct) return ReadView{manager_->current_epoch(), kNoTransaction};
  return ReadView{snapshot_, id_};
}

bool Transaction::is_finished() const {
  std::lock_guard lock(finish_mu_);
  return finished_;
}

// Runs `change(view, epoch)`: for an open transaction at once, with its view and the pending epoch;
// for a direct writer as a commit of its own, reading the latest committed state and writing at
// the new epoch. Returns what `change` returns.
template <typename F>
auto Transaction::write(const WriteSet& writes, F&& change) {
  if (mode_ == Mode::Open) return change(ReadView{snapshot_, id_}, kPending);
  using R = decltype(change(ReadView{}, kPending));
  std::optional<R> result;
  manager_->commit_direct(writes, [&](EpochId epoch) {
    result.emplace(change(ReadView{EpochId(epoch.value - 1), kNoTransaction}, epoch));
    return changed(*result);
  });
  return std::move(*result);
}

NodeId Transaction::create_node(Labels labels, std::span<const PropertyEntry> properties) {
  NodeId id = write({}, [&](const ReadView&, EpochId epoch) {
    NodeId node = store_->create_node_versioned(labels, epoch, id_);
    // No one sees the node before its creation commits: its properties need no history.
    for (const PropertyEntry& p : properties) store_->set_node_property(node, p.key, p.value);
    return node;
  });
  if (mode_ == Mode::Open) changes_.push_back(Change{Change::Kind::CreateNode, id.value});
  return id;
}

Result<EdgeId> Transaction::create_edge(NodeId source, NodeId target, std::string_view type,
                                        std::span<const PropertyEntry> properties) {
  Result<EdgeId> created = write({}, [&](const ReadView& view, EpochId epoch) -> Result<EdgeId> {
    TESSARN_ASSIGN_OR_RETURN(EdgeId edge, store_->create_edge_checked(source, target, type, view, epoch));
    for (const PropertyEntry& p : properties) store_->set_edge_property(edge, p.key, p.value);
    return edge;
  });
  if (created.ok() && mode_ == Mode::Open) changes_.push_back(Change{Change::Kind::CreateEdge, created->value});
  return created;
}

Result<bool> Transaction::delete_node(NodeId id, bool with_edges) {
  if (mode_ == Mode::Direct) {
    std::vector<EntityId> deleted;
    EpochId at;
    bool done = false;
    WriteSet writes{EntityId::node(id)};
    // The edges are found at the same snapshot, so they enter the write set before the commit.
    if (with_edges) {
      for (EdgeId e : store_->node_edges(id, view())) writes.insert(EntityId::edge(e));
    }
    manager_->commit_direct(writes, [&](EpochId epoch) {
      at = epoch;
      ReadView before{EpochId(epoch.value - 1), kNoTransaction};
      if (store_->delete_node(id, before, epoch) == LpgStore::DeleteOutcome::NotVisible) return false;
      done = true;
      deleted.push_back(EntityId::node(id));
      if (!with_edges) return true;
      // The node goes first, then its edges: an edge created concurrently either fails its
      // endpoint check or is found here.
      for (EdgeId e : store_->node_edges(id, before)) {
        if (store_->delete_edge(e, before, epoch) == LpgStore::DeleteOutcome::Deleted)
          deleted.push_back(EntityId::edge(e));
      }
      return true;
    });
    if (done) manager_->retire(at, std::move(deleted));
    return done;
  }
  ReadView mine = view();
  LpgStore::DeleteOutcome outcome = store_->delete_node(id, mine, kPending);
  if (outcome == LpgStore::DeleteOutcome::NotVisible) return false;
  if (outcome == LpgStore::DeleteOutcome::Marked) {
    changes_.push_back(Change{Change::Kind::DeleteNode, id.value});
    writes_.insert(EntityId::node(id));
  } else {
    changes_.push_back(Change{Change::Kind::DeleteOwnNode, id.value});
  }
  if (with_edges) {
    for (EdgeId e : store_->node_edges(id, ReadView{snapshot_, id_})) {
      LpgStore::DeleteOutcome edge = store_->delete_edge(e, mine, kPending);
      if (edge == LpgStore::DeleteOutcome::Marked) {
        changes_.push_back(Change{Change::Kind::DeleteEdge, e.value});
        writes_.insert(EntityId::edge(e));
      } else if (edge == LpgStore::DeleteOutcome::OwnCreation) {
        changes_.push_back(Change{Change::Kind::DeleteOwnEdge, e.value});
      }
    }
  }
  return true;
}

Result<bool> Transaction::delete_edge(EdgeId id) {
  if (mode_ == Mode::Direct) {
    EpochId at;
    bool done = false;
    manager_->commit_direct(WriteSet{EntityId::edge(id)}, [&](EpochId epoch) {
      at = epoch;
      done = store_->delete_edge(id, ReadView{EpochId(epoch.value - 1), kNoTransaction}, epoch) ==
             LpgStore::DeleteOutcome::Deleted;
      return done;
    });
    if (done) manager_->retire(at, {EntityId::edge(id)});
    return done;
  }
  LpgStore::DeleteOutcome outcome = store_->delete_edge(id, view(), kPending);
  if (outcome == LpgStore::DeleteOutcome::Marked) {
    changes_.push_back(Change{Change::Kind::DeleteEdge, id.value});
    writes_.insert(EntityId::edge(id));
  } else if (outcome == LpgStore::DeleteOutcome::OwnCreation) {
    changes_.push_back(Change{Change::Kind::DeleteOwnEdge, id.value});
  }
  return outcome != LpgStore::DeleteOutcome::NotVisible;
}

Status Transaction::write_property(EntityId entity, std::string_view key, std::optional<Value> value,
                                   bool* removed) {
  const bool is_node = std::holds_alternative<NodeId>(entity.id);
  auto apply = [&](const ReadView& view, EpochId epoch) -> Result<PropertyStorage<NodeId>::WriteOutcome> {
    if (is_node) return store_->write_node_property(std::get<NodeId>(entity.id), key, value, view, epoch, true);
    TESSARN_ASSIGN_OR_RETURN(auto outcome,
                             store_->write_edge_property(std::get<EdgeId>(entity.id), key, value, view, epoch, true));
    return PropertyStorage<NodeId>::WriteOutcome{outcome.conflicting_tx, outcome.had_value, outcome.own_creation};
  };
  TESSARN_ASSIGN_OR_RETURN(auto outcome, write(WriteSet{entity}, apply));
  if (outcome.conflicting_tx != 0) return conflict_on(entity);
  if (removed) *removed = outcome.had_value;
  if (mode_ == Mode::Open) {
    // Logged for the transaction's own creations too, so that a savepoint can undo the change.
    const uint64_t raw = is_node ? std::get<NodeId>(entity.id).value : std::get<EdgeId>(entity.id).value;
    changes_.push_back(Change{is_node ? Change::Kind::NodeProperty : Change::Kind::EdgeProperty, raw, 0,
                              std::string(key)});
    if (!outcome.own_creation) writes_.insert(entity);
  }
  return {};
}

Status Transaction::set_node_property(NodeId id, std::string_view key, Value value) {
  return write_property(EntityId::node(id), key, std::move(value), nullptr);
}

Status Transaction::set_edge_property(EdgeId id, std::string_view key, Value value) {
  return write_property(EntityId::edge(id), key, std::move(value), nullptr);
}

Result<bool> Transaction::remove_node_property(NodeId id, std::string_view key) {
  bool removed = false;
  TESSARN_TRY(write_property(EntityId::node(id), key, std::nullopt, &removed));
  return removed;
}

Result<bool> Transaction::remove_edge_property(EdgeId id, std::string_view key) {
  bool removed = false;
  TESSARN_TRY(write_property(EntityId::edge(id), key, std::nullopt, &removed));
  return removed;
}

bool Transaction::created_here(NodeId id) const {
  LpgStore::RecordReader reader = store_->read_records(LpgStore::RecordReader::kNodes, view());
  const VersionStamp* v = reader.node(id);
  return v && v->created_by == id_.value && v->is_pending();
}

Result<bool> Transaction::add_label(NodeId id, std::string_view label) {
  Result<bool> added = write(WriteSet{EntityId::node(id)}, [&](const ReadView& view, EpochId) {
    return store_->add_label(id, label, view);
  });
  if (mode_ == Mode::Open && added.ok() && *added) {
    changes_.push_back(Change{Change::Kind::AddLabel, id.value, store_->get_or_create_label_id(label)});
    if (!created_here(id)) writes_.insert(EntityId::node(id));
  }
  return added;
}

Result<bool> Transaction::remove_label(NodeId id, std::string_view label) {
  Result<bool> removed = write(WriteSet{EntityId::node(id)}, [&](const ReadView& view, EpochId) {
    return store_->remove_label(id, label, view);
  });
  if (mode_ == Mode::Open && removed.ok() && *removed) {
    changes_.push_back(Change{Change::Kind::RemoveLabel, id.value, store_->get_or_create_label_id(label)});
    if (!created_here(id)) writes_.insert(EntityId::node(id));
  }
  return removed;
}

void Transaction::collect_deleted(std::vector<EntityId>& deleted) const {
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::DeleteNode) deleted.push_back(EntityId::node(NodeId(c.id)));
    if (c.kind == Change::Kind::DeleteEdge) deleted.push_back(EntityId::edge(EdgeId(c.id)));
  }
}

Result<EpochId> Transaction::commit() {
  if (mode_ == Mode::Direct) return manager_->current_epoch();
  std::lock_guard lock(finish_mu_);
  if (finished_) return not_active();
  std::vector<EntityId> deleted;
  Result<EpochId> committed = manager_->commit(id_, writes_, [&](EpochId epoch) {
    for (const Change& c : changes_) {
      switch (c.kind) {
        case Change::Kind::CreateNode:
          if (store_->commit_creation(NodeId(c.id), id_, epoch)) deleted.push_back(EntityId::node(NodeId(c.id)));
          break;
        case Change::Kind::CreateEdge:
          if (store_->commit_creation(EdgeId(c.id), id_, epoch)) deleted.push_back(EntityId::edge(EdgeId(c.id)));
          break;
        case Change::Kind::DeleteNode:
          store_->commit_deletion(NodeId(c.id), id_, epoch);
          break;
        case Change::Kind::DeleteEdge:
          store_->commit_deletion(EdgeId(c.id), id_, epoch);
          break;
        case Change::Kind::NodeProperty:
          store_->commit_property_change(NodeId(c.id), c.key, id_, epoch);
          break;
        case Change::Kind::EdgeProperty:
          store_->commit_property_change(EdgeId(c.id), c.key, id_, epoch);
          break;
        case Change::Kind::AddLabel:
        case Change::Kind::RemoveLabel:
        case Change::Kind::DeleteOwnNode:
        case Change::Kind::DeleteOwnEdge:
          break;
      }
    }
  });
  if (!committed.ok()) {
    // First committer wins: this one's changes never become visible.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) undo(*it);
    changes_.clear();
    (void)manager_->abort(id_);
    finished_ = true;
    return committed.error();
  }
  finished_ = true;
  collect_deleted(deleted);
  changes_.clear();
  manager_->retire(*committed, std::move(deleted));
  return committed;
}

void Transaction::undo(const Change& c) {
  switch (c.kind) {
    case Change::Kind::CreateNode:
      store_->discard_creation(NodeId(c.id), id_);
      break;
    case Change::Kind::CreateEdge:
      store_->discard_creation(EdgeId(c.id), id_);
      break;
    case Change::Kind::DeleteNode:
      store_->cancel_deletion(NodeId(c.id), id_);
      break;
    case Change::Kind::DeleteEdge:
      store_->cancel_deletion(EdgeId(c.id), id_);
      break;
    case Change::Kind::NodeProperty:
      store_->undo_property_change(NodeId(c.id), c.key, id_);
      break;
    case Change::Kind::EdgeProperty:
      store_->undo_property_change(EdgeId(c.id), c.key, id_);
      break;
    case Change::Kind::AddLabel:
      store_->remove_label_id(NodeId(c.id), c.label);
      break;
    case Change::Kind::RemoveLabel:
      store_->add_label_id(NodeId(c.id), c.label);
      break;
    case Change::Kind::DeleteOwnNode:
      store_->cancel_own_deletion(NodeId(c.id), id_);
      break;
    case Change::Kind::DeleteOwnEdge:
      store_->cancel_own_deletion(EdgeId(c.id), id_);
      break;
  }
}

Status Transaction::rollback() {
  if (mode_ == Mode::Direct) return {};
  std::lock_guard lock(finish_mu_);
  if (finished_) return not_active();
  // Newest first: a change may build on an earlier one (a property set on a node then deleted).
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) undo(*it);
  changes_.clear();
  finished_ = true;
  return manager_->abort(id_);
}

void Transaction::finish_unchanged() {
  if (mode_ == Mode::Direct) return;
  std::lock_guard lock(finish_mu_);
  if (finished_) return;
  finished_ = true;
  (void)manager_->abort(id_);
}

void Transaction::rollback_to(size_t savepoint) {
  if (savepoint >= changes_.size()) return;
  for (size_t i = changes_.size(); i-- > savepoint;) undo(changes_[i]);
  changes_.resize(savepoint);
  // The write set keeps the rolled-back entities: at worst a later conflict that a smaller set
  // would have avoided, never a missed one.
}

}  // namespace tessarn
