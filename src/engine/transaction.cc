/*
 * Applies graph changes to the store in one of two modes. An open transaction writes at a pending
 * epoch under its own id and reads at its snapshot; it records each change in changes_ and each
 * touched committed entity in writes_. Its commit() logs the final state to the WAL, stamps the
 * changes at the epoch the manager assigns, and on failure undoes them newest first. A direct
 * transaction makes every call a commit of its own through commit_direct: the change sees the
 * state just before the new epoch, is logged inside the callback, and is reverted if logging
 * fails; the call then waits for the log to be durable. Deleted entities are handed to the
 * manager's retire together with the epoch of their deletion.
 */
#include "engine/transaction.h"

#include <algorithm>
#include <numeric>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "common/diagnostics.h"
#include "core/store/node_grouping.h"
#include "core/wal/codec.h"
#include "core/wal/wal_manager.h"

namespace tessarn {

namespace {

Error not_active() {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "Transaction is not active"});
}

Error conflict_on(EntityId entity) {
  return Error::transaction(
      TransactionError{TransactionError::Kind::WriteConflict, "Write-write conflict on entity " + entity.debug()});
}

// The epoch an open transaction's changes carry in the store until commit() stamps them with the
// real one.
constexpr EpochId kPending{kPendingEpoch};

// Whether a direct change did change the graph (a refused one takes no epoch).
bool changed(const Result<NodeId>& r) { return r.ok(); }
bool changed(const Result<EdgeId>& r) { return r.ok(); }
bool changed(const Result<bool>& r) { return r.ok() && *r; }
// A property write that met another transaction's write (nonzero conflicting_tx) counts as no
// change, and write_property turns it into a conflict error.
bool changed(const Result<PropertyStorage<NodeId>::WriteOutcome>& r) { return r.ok() && r->conflicting_tx == 0; }

}  // namespace

// The snapshot is the start epoch the manager holds for the new id, falling back to the current
// epoch when it holds none.
std::unique_ptr<Transaction> Transaction::begin(std::shared_ptr<LpgStore> store,
                                                std::shared_ptr<TransactionManager> manager) {
  TxId id = manager->begin();
  EpochId snapshot = manager->start_epoch(id).value_or(manager->current_epoch());
  return std::unique_ptr<Transaction>(new Transaction(Mode::Open, std::move(store), std::move(manager), id, snapshot));
}

// A direct transaction has no id. snapshot_ is only a starting value, because view() reads the
// current epoch on every call.
std::unique_ptr<Transaction> Transaction::direct(std::shared_ptr<LpgStore> store,
                                                 std::shared_ptr<TransactionManager> manager) {
  EpochId now = manager->current_epoch();
  return std::unique_ptr<Transaction>(
      new Transaction(Mode::Direct, std::move(store), std::move(manager), kNoTransaction, now));
}

Transaction::Transaction(Mode mode, std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> manager,
                         TxId id, EpochId snapshot)
    : mode_(mode), store_(std::move(store)), manager_(std::move(manager)), id_(id), snapshot_(snapshot) {}

// An open transaction still unfinished is rolled back here. If it was already committed or rolled
// back, rollback() reports not active, and that is ignored.
Transaction::~Transaction() {
  if (mode_ == Mode::Open) (void)rollback();
}

ReadView Transaction::view() const {
  // Direct mode sees whatever is committed now; open mode sees its snapshot under its own id.
  if (mode_ == Mode::Direct) return ReadView{manager_->current_epoch(), kNoTransaction};
  return ReadView{snapshot_, id_};
}

bool Transaction::is_finished() const {
  std::lock_guard lock(finish_mu_);
  return finished_;
}

// Closes the frames with a TxCommit frame for id_, hence records + 1, and returns the log position
// to wait on. A failure is logged as a warning and returned.
Result<uint64_t> Transaction::append_to_log(std::string& frames, uint64_t records, WalTag first) {
  wal::frame_id(frames, WalTag::TxCommit, id_.value);
  Result<uint64_t> position = manager_->wal()->append(frames, records + 1);
  if (!position.ok()) {
    log_event(LogLevel::Warning,
              std::string("Failed to log ") + wal_tag_name(first) + " to WAL: " + position.error().render());
  }
  return position;
}

// Runs one change. In open mode the change is applied at the snapshot with the pending epoch, and
// nothing else happens. In direct mode it runs inside commit_direct with `written` as the write
// set and sees the state at epoch - 1. encode returns how many records it wrote and the first
// one's tag. If logging fails, revert undoes the change and the result carries the log's error.
template <typename F, typename Encode, typename Revert>
auto Transaction::write(EntityId written, F&& change, Encode&& encode, Revert&& revert) {
  if (mode_ == Mode::Open) return change(ReadView{snapshot_, id_}, kPending);
  using R = decltype(change(ReadView{}, kPending));
  std::optional<R> result;
  uint64_t position = 0;
  manager_->commit_direct({&written, 1}, [&](EpochId epoch) {
    result.emplace(change(ReadView{EpochId(epoch.value - 1), kNoTransaction}, epoch));
    // A refused change, or any change when there is no log, stops here; the return value reports
    // whether the graph changed.
    if (!changed(*result) || manager_->wal() == nullptr) return changed(*result);
    // Logged before the epoch is published: a change no reader has seen can still be undone.
    log_frames_.clear();
    auto [records, first] = encode(*result, log_frames_);
    // Zero records (for instance, removing a property that was never set) commits without logging.
    if (records == 0) return true;
    Result<uint64_t> logged = append_to_log(log_frames_, records, first);
    if (!logged.ok()) {
      revert(*result, epoch);
      result.emplace(logged.error());
      return false;
    }
    position = *logged;
    return true;
  });
  // The wait happens outside the commit callback. position stays 0 when nothing was logged.
  if (position != 0) {
    if (Status durable = manager_->wal()->wait_durable(position); !durable.ok()) return R(durable.error());
  }
  return std::move(*result);
}

Result<NodeId> Transaction::create_node(Labels labels, std::span<const PropertyEntry> properties) {
  Result<NodeId> id = write(
      {},
      [&](const ReadView&, EpochId epoch) -> Result<NodeId> {
        NodeId node = store_->create_node_versioned(labels, epoch, id_);
        // No one sees the node before its creation commits: its properties need no history.
        for (const PropertyEntry& p : properties) store_->set_node_property(node, p.key, p.value);
        return node;
      },
      [&](const Result<NodeId>& node, std::string& out) {
        wal::frame_create_node(out, node->value, labels);
        for (const PropertyEntry& p : properties)
          wal::frame_keyed(out, WalTag::SetNodeProperty, node->value, p.key, &p.value);
        return std::pair<uint64_t, WalTag>{1 + properties.size(), WalTag::CreateNode};
      },
      [&](const Result<NodeId>& node, EpochId epoch) { store_->revert_creation(*node, epoch); });
  // Only open mode keeps a change list, because a direct write is already committed.
  if (id.ok() && mode_ == Mode::Open) changes_.push_back(Change{Change::Kind::CreateNode, id->value});
  return id;
}

Result<EdgeId> Transaction::create_edge(NodeId source, NodeId target, std::string_view type,
                                        std::span<const PropertyEntry> properties) {
  Result<EdgeId> created = write(
      {},
      [&](const ReadView& view, EpochId epoch) -> Result<EdgeId> {
        // The store checks the edge against the view and may refuse it. The error then passes out
        // of write unchanged and, in direct mode, takes no epoch.
        TESSARN_ASSIGN_OR_RETURN(EdgeId edge, store_->create_edge_checked(source, target, type, view, epoch));
        for (const PropertyEntry& p : properties) store_->set_edge_property(edge, p.key, p.value);
        return edge;
      },
      [&](const Result<EdgeId>& edge, std::string& out) {
        wal::frame_create_edge(out, edge->value, source.value, target.value, type);
        for (const PropertyEntry& p : properties)
          wal::frame_keyed(out, WalTag::SetEdgeProperty, edge->value, p.key, &p.value);
        // One creation record plus one per property, so an edge with 2 properties counts 3
        // records.
        return std::pair<uint64_t, WalTag>{1 + properties.size(), WalTag::CreateEdge};
      },
      [&](const Result<EdgeId>& edge, EpochId epoch) { store_->revert_creation(*edge, epoch); });
  if (created.ok() && mode_ == Mode::Open) changes_.push_back(Change{Change::Kind::CreateEdge, created->value});
  return created;
}

namespace {

// The store's view of a batch's endpoints: new-node positions turned into the ids they got.
Result<std::vector<NodeId>> resolve_endpoints(const std::vector<uint64_t>& ends, bool are_new,
                                              const std::vector<NodeId>& new_nodes) {
  // With new endpoints, each end is a position in new_nodes, which holds every node of the import
  // with batches in order. For example, with 3 imported nodes, end 2 maps to the third node and
  // end 3 fails.
  std::vector<NodeId> ids(ends.size());
  for (size_t i = 0; i < ends.size(); ++i) {
    if (!are_new) {
      ids[i] = NodeId(ends[i]);
    } else if (ends[i] < new_nodes.size()) {
      ids[i] = new_nodes[ends[i]];
    } else {
      return Error::invalid_value("edge endpoint " + std::to_string(ends[i]) + " is not among the " +
                                  std::to_string(new_nodes.size()) + " imported nodes");
    }
  }
  return ids;
}

// The batch's rows ordered by source, stably: the edges of one node get neighbouring ids, so an
// expansion from nodes in id order reads its edges' properties in id order (sequential memory)
// instead of at random. Empty when the rows are in that order already.
std::vector<uint64_t> source_order(std::span<const NodeId> sources) {
  auto by_source = [](NodeId a, NodeId b) { return a.value < b.value; };
  if (std::is_sorted(sources.begin(), sources.end(), by_source)) return {};
  // bound is the largest id plus one. Ids dense enough (bound at most 4 × rows + 1024, e.g. 5024
  // for 1000 rows) go to group_by_node; the rest go to a stable sort of row positions.
  uint64_t bound = 0;
  for (NodeId n : sources) bound = std::max(bound, n.value + 1);
  if (bound <= 4 * sources.size() + 1024) return group_by_node(sources, bound).order;  // dense ids
  // order[k] is the input row placed k-th. Sources 5, 2, 5, 1 give 3, 1, 0, 2, and the two 5s keep
  // their order.
  std::vector<uint64_t> order(sources.size());
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&sources](uint64_t a, uint64_t b) { return sources[a].value < sources[b].value; });
  return order;
}

// out[k] = rows[order[k]]: the rows laid out in the order source_order chose.
template <typename T>
std::vector<T> permuted(std::span<const T> rows, std::span<const uint64_t> order) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (uint64_t row : order) out.push_back(rows[row]);
  return out;
}

}  // namespace

// Every batch commits at one epoch with an empty write set. Nodes are created first so that edges
// can name them, and any failure reverts everything created so far and returns the error.
Result<ImportedIds> Transaction::import_batches(std::span<const NodeBatch> nodes, std::span<const EdgeBatch> edges) {
  if (mode_ != Mode::Direct) return Error::internal("a bulk import runs as a commit of its own");
  ImportedIds ids;
  std::optional<Error> failure;
  uint64_t position = 0;
  // Reverts only the batches already recorded in ids, so it also serves a failure part-way through
  // the edge batches.
  auto revert = [&](EpochId epoch) {
    for (size_t b = 0; b < ids.first_edge.size(); ++b)
      for (uint64_t i = 0; i < edges[b].sources.size(); ++i)
        store_->revert_creation(EdgeId(ids.first_edge[b].value + i), epoch);
    for (size_t b = 0; b < ids.first_node.size(); ++b)
      for (uint64_t i = 0; i < nodes[b].count; ++i) store_->revert_creation(NodeId(ids.first_node[b].value + i), epoch);
  };
  // Filled only when some edge batch has new endpoints; position p is the p-th node created by the
  // import.
  std::vector<NodeId> new_nodes;
  std::vector<std::vector<uint64_t>> orders;  // per edge batch: its rows in id order (empty: as given)
  // Maps an end, as the batch gives it, to the stored id. The log uses it on the batch's
  // unpermuted rows.
  auto end_id = [&](const EdgeBatch& batch, uint64_t end) {
    return batch.endpoints_are_new ? new_nodes[end].value : end;
  };
  manager_->commit_direct({}, [&](EpochId epoch) {
    bool any_new_endpoints = false;
    for (const EdgeBatch& batch : edges) any_new_endpoints = any_new_endpoints || batch.endpoints_are_new;
    for (const NodeBatch& batch : nodes) {
      absl::InlinedVector<std::string_view, 4> labels(batch.labels.begin(), batch.labels.end());
      NodeId first = store_->create_nodes_bulk(Labels(labels.data(), labels.size()), batch.count, epoch);
      ids.first_node.push_back(first);
      for (const ImportColumn& column : batch.columns) store_->set_node_property_column(first, column.key, column.values);
      if (any_new_endpoints)
        for (uint64_t i = 0; i < batch.count; ++i) new_nodes.push_back(NodeId(first.value + i));
    }
    // Edges see the nodes just created: they are the commit's own, at its epoch.
    ReadView with_new{epoch, kNoTransaction};
    for (const EdgeBatch& batch : edges) {
      Result<std::vector<NodeId>> sources = resolve_endpoints(batch.sources, batch.endpoints_are_new, new_nodes);
      Result<std::vector<NodeId>> targets = resolve_endpoints(batch.targets, batch.endpoints_are_new, new_nodes);
      // Each edge batch gets an entry, so orders[b] matches edges[b] when the log is written.
      std::vector<uint64_t>& order = orders.emplace_back();
      if (sources.ok() && targets.ok()) {
        order = source_order(*sources);
        if (!order.empty()) {
          *sources = permuted<NodeId>(*sources, order);
          *targets = permuted<NodeId>(*targets, order);
        }
      }
      // A failed resolution takes the place of the store's result, so a single failure path
      // reverts the import.
      Result<EdgeId> first = !sources.ok()   ? Result<EdgeId>(sources.error())
                             : !targets.ok() ? Result<EdgeId>(targets.error())
                                             : store_->create_edges_bulk(*sources, *targets, batch.type, with_new, epoch);
      if (!first.ok()) {
        failure = first.error();
        revert(epoch);
        return false;
      }
      ids.first_edge.push_back(*first);
      for (const ImportColumn& column : batch.columns) {
        if (order.empty()) {
          store_->set_edge_property_column(*first, column.key, column.values);
        } else {
          // Column values follow the same permutation as the endpoints, so each value stays with
          // its edge.
          store_->set_edge_property_column(*first, column.key, permuted<Value>(column.values, order));
        }
      }
      // offsets[r] is the id offset of input row r. Order 3, 1, 0, 2 gives offsets 2, 1, 3, 0, so
      // row 0's edge is first_edge + 2. The vector is empty when rows kept their order, and then
      // row r's edge is first_edge + r.
      std::vector<uint64_t>& offsets = ids.edge_offsets.emplace_back();
      if (!order.empty()) {
        offsets.resize(order.size());
        for (uint64_t k = 0; k < order.size(); ++k) offsets[order[k]] = k;
      }
    }
    if (manager_->wal() == nullptr) return true;
    // Logged as one committed batch, before the epoch is published.
    log_frames_.clear();
    uint64_t records = 0;
    for (size_t b = 0; b < nodes.size(); ++b) {
      absl::InlinedVector<std::string_view, 4> labels(nodes[b].labels.begin(), nodes[b].labels.end());
      for (uint64_t i = 0; i < nodes[b].count; ++i) {
        uint64_t id = ids.first_node[b].value + i;
        wal::frame_create_node(log_frames_, id, Labels(labels.data(), labels.size()));
        ++records;
        for (const ImportColumn& column : nodes[b].columns) {
          // A null cell writes no record and adds nothing to the count.
          if (column.values[i].is_null()) continue;
          wal::frame_keyed(log_frames_, WalTag::SetNodeProperty, id, column.key, &column.values[i]);
          ++records;
        }
      }
    }
    for (size_t b = 0; b < edges.size(); ++b) {
      const EdgeBatch& batch = edges[b];
      // In id order, so that replay lists each node's edges in the order they have now.
      const std::vector<uint64_t>& order = orders[b];
      for (uint64_t k = 0; k < batch.sources.size(); ++k) {
        // k is the edge's id offset; i is the row it came from in the batch's own order.
        const uint64_t i = order.empty() ? k : order[k];
        uint64_t id = ids.first_edge[b].value + k;
        wal::frame_create_edge(log_frames_, id, end_id(batch, batch.sources[i]), end_id(batch, batch.targets[i]),
                               batch.type);
        ++records;
        for (const ImportColumn& column : edges[b].columns) {
          if (column.values[i].is_null()) continue;
          wal::frame_keyed(log_frames_, WalTag::SetEdgeProperty, id, column.key, &column.values[i]);
          ++records;
        }
      }
    }
    if (records == 0) return true;
    // The warning names the first record kind: CreateNode, unless the import has no node batches.
    Result<uint64_t> logged = append_to_log(log_frames_, records, nodes.empty() ? WalTag::CreateEdge : WalTag::CreateNode);
    if (!logged.ok()) {
      failure = logged.error();
      revert(epoch);
      return false;
    }
    position = *logged;
    return true;
  });
  // failure is set only inside the callback, which had already reverted before returning false.
  if (failure) return *failure;
  if (position != 0) TESSARN_TRY(manager_->wal()->wait_durable(position));
  return ids;
}

Result<bool> Transaction::delete_node(NodeId id, bool with_edges) {
  // Direct deletion commits at once. The node and each edge visible now form the write set.
  if (mode_ == Mode::Direct) {
    std::vector<EntityId> deleted;
    EpochId at;
    bool done = false;
    std::vector<EntityId> writes{EntityId::node(id)};
    // The edges are found at the same snapshot, so they enter the write set before the commit.
    if (with_edges) {
      for (EdgeId e : store_->node_edges(id, view())) writes.push_back(EntityId::edge(e));
    }
    std::optional<Error> failure;
    uint64_t position = 0;
    manager_->commit_direct(writes, [&](EpochId epoch) {
      at = epoch;
      ReadView before{EpochId(epoch.value - 1), kNoTransaction};
      // A node not visible just before the epoch is not deleted: done stays false and the call
      // returns false.
      if (store_->delete_node(id, before, epoch) == LpgStore::DeleteOutcome::NotVisible) return false;
      done = true;
      deleted.push_back(EntityId::node(id));
      if (with_edges) {
        // The node goes first, then its edges: an edge created concurrently either fails its
        // endpoint check or is found here.
        for (EdgeId e : store_->node_edges(id, before)) {
          // Only edges this call deleted are listed, so deleted holds the node at index 0 and its
          // edges after it.
          if (store_->delete_edge(e, before, epoch) == LpgStore::DeleteOutcome::Deleted)
            deleted.push_back(EntityId::edge(e));
        }
      }
      if (manager_->wal() == nullptr) return true;
      // Replay deletes a node alone: its edges are logged first.
      log_frames_.clear();
      for (size_t i = 1; i < deleted.size(); ++i)
        wal::frame_id(log_frames_, WalTag::DeleteEdge, std::get<EdgeId>(deleted[i].id).value);
      wal::frame_id(log_frames_, WalTag::DeleteNode, id.value);
      // deleted.size() counts the node's record plus one per edge.
      Result<uint64_t> logged = append_to_log(log_frames_, deleted.size(), WalTag::DeleteNode);
      if (logged.ok()) {
        position = *logged;
        return true;
      }
      // On a log failure every deletion made here is reverted, and the error is returned.
      for (size_t i = 1; i < deleted.size(); ++i) store_->revert_deletion(std::get<EdgeId>(deleted[i].id), epoch);
      store_->revert_deletion(id, epoch);
      failure = logged.error();
      done = false;
      return false;
    });
    if (failure) return *failure;
    // Retired at the epoch of the deletion, and only when it took effect.
    if (done) manager_->retire(at, std::move(deleted));
    if (position != 0) TESSARN_TRY(manager_->wal()->wait_durable(position));
    return done;
  }
  ReadView mine = view();
  LpgStore::DeleteOutcome outcome = store_->delete_node(id, mine, kPending);
  if (outcome == LpgStore::DeleteOutcome::NotVisible) return false;
  // Listed after its edges: the log replays a node's deletion alone, so its edges go first.
  Change node_change{outcome == LpgStore::DeleteOutcome::Marked ? Change::Kind::DeleteNode : Change::Kind::DeleteOwnNode,
                     id.value};
  // Marked means a committed node, which joins the write set. Any other visible outcome is
  // recorded as DeleteOwnNode.
  if (outcome == LpgStore::DeleteOutcome::Marked) writes_.push_back(EntityId::node(id));
  if (with_edges) {
    // Edges are listed at the snapshot under this transaction's id. A Marked edge joins the write
    // set, an OwnCreation edge stays out of it, and any other outcome records nothing.
    for (EdgeId e : store_->node_edges(id, ReadView{snapshot_, id_})) {
      LpgStore::DeleteOutcome edge = store_->delete_edge(e, mine, kPending);
      if (edge == LpgStore::DeleteOutcome::Marked) {
        changes_.push_back(Change{Change::Kind::DeleteEdge, e.value});
        writes_.push_back(EntityId::edge(e));
      } else if (edge == LpgStore::DeleteOutcome::OwnCreation) {
        changes_.push_back(Change{Change::Kind::DeleteOwnEdge, e.value});
      }
    }
  }
  changes_.push_back(std::move(node_change));
  return true;
}

Result<bool> Transaction::delete_edge(EdgeId id) {
  if (mode_ == Mode::Direct) {
    EpochId at;
    Result<bool> done = write(
        EntityId::edge(id),
        [&](const ReadView& before, EpochId epoch) -> Result<bool> {
          at = epoch;
          // True only for Deleted. An edge not visible at epoch - 1 gives false, which takes no
          // epoch.
          return store_->delete_edge(id, before, epoch) == LpgStore::DeleteOutcome::Deleted;
        },
        [&](const Result<bool>&, std::string& out) {
          wal::frame_id(out, WalTag::DeleteEdge, id.value);
          return std::pair<uint64_t, WalTag>{1, WalTag::DeleteEdge};
        },
        [&](const Result<bool>&, EpochId epoch) { store_->revert_deletion(id, epoch); });
    if (done.ok() && *done) manager_->retire(at, {EntityId::edge(id)});
    return done;
  }
  LpgStore::DeleteOutcome outcome = store_->delete_edge(id, view(), kPending);
  if (outcome == LpgStore::DeleteOutcome::Marked) {
    changes_.push_back(Change{Change::Kind::DeleteEdge, id.value});
    writes_.push_back(EntityId::edge(id));
  } else if (outcome == LpgStore::DeleteOutcome::OwnCreation) {
    changes_.push_back(Change{Change::Kind::DeleteOwnEdge, id.value});
  }
  // True for any visible edge, including one this transaction created.
  return outcome != LpgStore::DeleteOutcome::NotVisible;
}

Status Transaction::write_property(EntityId entity, std::string_view key, std::optional<Value> value,
                                   bool* removed) {
  const bool is_node = std::holds_alternative<NodeId>(entity.id);
  // Node and edge outcomes are brought to one type so that write, encode and revert serve both.
  auto apply = [&](const ReadView& view, EpochId epoch) -> Result<PropertyStorage<NodeId>::WriteOutcome> {
    if (is_node) return store_->write_node_property(std::get<NodeId>(entity.id), key, value, view, epoch, true);
    TESSARN_ASSIGN_OR_RETURN(auto outcome,
                             store_->write_edge_property(std::get<EdgeId>(entity.id), key, value, view, epoch, true));
    return PropertyStorage<NodeId>::WriteOutcome{outcome.conflicting_tx, outcome.had_value, outcome.own_creation};
  };
  const uint64_t raw_id = is_node ? std::get<NodeId>(entity.id).value : std::get<EdgeId>(entity.id).value;
  auto encode = [&](const auto& written, std::string& out) {
    // Removing what was never there changes nothing worth a record.
    if (!value && !written->had_value) return std::pair<uint64_t, WalTag>{0, WalTag::TxCommit};
    WalTag tag = value ? (is_node ? WalTag::SetNodeProperty : WalTag::SetEdgeProperty)
                       : (is_node ? WalTag::RemoveNodeProperty : WalTag::RemoveEdgeProperty);
    wal::frame_keyed(out, tag, raw_id, key, value ? &*value : nullptr);
    return std::pair<uint64_t, WalTag>{1, tag};
  };
  auto revert = [&](const auto&, EpochId epoch) {
    if (is_node) {
      // Undoes the direct write made at this epoch; kNoTransaction is the writer of direct
      // changes.
      store_->undo_property_change(NodeId(raw_id), key, kNoTransaction, epoch);
    } else {
      store_->undo_property_change(EdgeId(raw_id), key, kNoTransaction, epoch);
    }
  };
  TESSARN_ASSIGN_OR_RETURN(auto outcome, write(entity, apply, encode, revert));
  // A write that reported a conflicting transaction fails here in either mode, before anything is
  // recorded.
  if (outcome.conflicting_tx != 0) return conflict_on(entity);
  if (removed) *removed = outcome.had_value;
  if (mode_ == Mode::Open) {
    // Logged for the transaction's own creations too, so that a savepoint can undo the change.
    const uint64_t raw = is_node ? std::get<NodeId>(entity.id).value : std::get<EdgeId>(entity.id).value;
    changes_.push_back(Change{is_node ? Change::Kind::NodeProperty : Change::Kind::EdgeProperty, raw, 0,
                              std::string(key)});
    if (!outcome.own_creation) writes_.push_back(entity);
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

// True when the node is visible to this transaction, was created by its id and is still pending.
// The label methods use it to keep such nodes out of the write set.
bool Transaction::created_here(NodeId id) const {
  LpgStore::RecordReader reader = store_->read_records(LpgStore::RecordReader::kNodes, view());
  std::optional<VersionStamp> v = reader.node(id);
  return v && v->created_by == id_.value && v->is_pending();
}

Result<bool> Transaction::add_label(NodeId id, std::string_view label) {
  Result<bool> added = write(
      EntityId::node(id),
      [&](const ReadView& view, EpochId) { return store_->add_label(id, label, view); },
      [&](const Result<bool>&, std::string& out) {
        wal::frame_keyed(out, WalTag::AddLabel, id.value, label, nullptr);
        return std::pair<uint64_t, WalTag>{1, WalTag::AddLabel};
      },
      [&](const Result<bool>&, EpochId) { store_->remove_label_id(id, store_->get_or_create_label_id(label)); });
  if (mode_ == Mode::Open && added.ok() && *added) {
    // The label id is kept so that undo can act without the name.
    changes_.push_back(Change{Change::Kind::AddLabel, id.value, store_->get_or_create_label_id(label)});
    if (!created_here(id)) writes_.push_back(EntityId::node(id));
  }
  return added;
}

Result<bool> Transaction::remove_label(NodeId id, std::string_view label) {
  Result<bool> removed = write(
      EntityId::node(id),
      [&](const ReadView& view, EpochId) { return store_->remove_label(id, label, view); },
      [&](const Result<bool>&, std::string& out) {
        wal::frame_keyed(out, WalTag::RemoveLabel, id.value, label, nullptr);
        return std::pair<uint64_t, WalTag>{1, WalTag::RemoveLabel};
      },
      [&](const Result<bool>&, EpochId) { store_->add_label_id(id, store_->get_or_create_label_id(label)); });
  if (mode_ == Mode::Open && removed.ok() && *removed) {
    changes_.push_back(Change{Change::Kind::RemoveLabel, id.value, store_->get_or_create_label_id(label)});
    if (!created_here(id)) writes_.push_back(EntityId::node(id));
  }
  return removed;
}

// Gathers only deletions of committed entities; the DeleteOwn kinds are left out.
void Transaction::collect_deleted(std::vector<EntityId>& deleted) const {
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::DeleteNode) deleted.push_back(EntityId::node(NodeId(c.id)));
    if (c.kind == Change::Kind::DeleteEdge) deleted.push_back(EntityId::edge(EdgeId(c.id)));
  }
}

Result<EpochId> Transaction::commit() {
  // A direct transaction has nothing pending, because each of its writes committed already.
  if (mode_ == Mode::Direct) return manager_->current_epoch();
  std::lock_guard lock(finish_mu_);
  if (finished_) return not_active();
  std::vector<EntityId> deleted;
  uint64_t position = 0;
  // The manager commits with writes_ as the write set. An error from the callback fails the
  // commit.
  Result<EpochId> committed = manager_->commit(id_, writes_, [&](EpochId epoch) -> Status {
    if (manager_->wal() != nullptr) {
      // Written before anything is stamped: a commit the log cannot take is rolled back.
      log_frames_.clear();
      if (uint64_t records = encode_changes(log_frames_); records != 0) {
        // A log failure returns from the callback before any change is stamped, so the commit
        // fails and is undone below.
        TESSARN_ASSIGN_OR_RETURN(position, append_to_log(log_frames_, records, WalTag::TxCommit));
      }
    }
    std::vector<uint64_t> run;  // ids of consecutive property changes of one kind and key
    for (size_t i = 0; i < changes_.size(); ++i) {
      const Change& c = changes_[i];
      switch (c.kind) {
        case Change::Kind::CreateNode:
          // When commit_creation returns true, the entity is passed to retire along with the
          // deletions.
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
        case Change::Kind::EdgeProperty: {
          // A SET over many entities commits its changes under one look-up of the key.
          run.clear();
          // Gathers consecutive changes of one kind and key; --i leaves i on the last of them for
          // the loop's ++i. For example, changes P(a,k), P(b,k), P(c,j) give run a, b for k, then
          // run c for j.
          for (; i < changes_.size() && changes_[i].kind == c.kind && changes_[i].key == c.key; ++i)
            run.push_back(changes_[i].id);
          --i;
          store_->commit_property_changes(c.kind == Change::Kind::NodeProperty, run, c.key, id_, epoch);
          break;
        }
        case Change::Kind::AddLabel:
        case Change::Kind::RemoveLabel:
        case Change::Kind::DeleteOwnNode:
        case Change::Kind::DeleteOwnEdge:
          break;
      }
    }
    return {};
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
  // Deleted entities are retired at the commit's epoch, once finished_ is set.
  manager_->retire(*committed, std::move(deleted));
  if (position != 0) TESSARN_TRY(manager_->wal()->wait_durable(position));
  return committed;
}

// Reads each entity at the transaction's own view, so records carry final values. A property set
// twice is logged with its last value, once per change, and a creation deleted again before commit
// writes nothing.
uint64_t Transaction::encode_changes(std::string& out) const {
  const ReadView mine{snapshot_, id_};
  // Entities created here are written whole (labels and final properties) at their creation.
  absl::flat_hash_set<uint64_t> own_nodes, own_edges;
  std::vector<std::string_view> labels;
  uint64_t records = 0;
  for (const Change& c : changes_) {
    switch (c.kind) {
      case Change::Kind::CreateNode: {
        own_nodes.insert(c.id);
        std::optional<Node> node = store_->get_node(NodeId(c.id), mine);
        if (!node) break;  // deleted again before the commit
        labels.assign(node->labels.begin(), node->labels.end());
        wal::frame_create_node(out, c.id, labels);
        for (const auto& [key, value] : node->properties)
          wal::frame_keyed(out, WalTag::SetNodeProperty, c.id, key.text(), &value);
        records += 1 + node->properties.size();
        break;
      }
      case Change::Kind::CreateEdge: {
        own_edges.insert(c.id);
        std::optional<Edge> edge = store_->get_edge(EdgeId(c.id), mine);
        if (!edge) break;
        wal::frame_create_edge(out, c.id, edge->src.value, edge->dst.value, edge->edge_type);
        for (const auto& [key, value] : edge->properties)
          wal::frame_keyed(out, WalTag::SetEdgeProperty, c.id, key.text(), &value);
        records += 1 + edge->properties.size();
        break;
      }
      case Change::Kind::DeleteNode:
        wal::frame_id(out, WalTag::DeleteNode, c.id);
        ++records;
        break;
      case Change::Kind::DeleteEdge:
        wal::frame_id(out, WalTag::DeleteEdge, c.id);
        ++records;
        break;
      case Change::Kind::NodeProperty:
      case Change::Kind::EdgeProperty: {
        const bool node = c.kind == Change::Kind::NodeProperty;
        // Changes to an entity created here are already inside its creation record.
        if ((node ? own_nodes : own_edges).contains(c.id)) break;
        std::optional<Value> value = node ? store_->node_property(NodeId(c.id), c.key, mine)
                                          : store_->edge_property(EdgeId(c.id), c.key, mine);
        WalTag tag = value ? (node ? WalTag::SetNodeProperty : WalTag::SetEdgeProperty)
                           : (node ? WalTag::RemoveNodeProperty : WalTag::RemoveEdgeProperty);
        // A key no longer present at the end is logged as a removal.
        wal::frame_keyed(out, tag, c.id, c.key, value ? &*value : nullptr);
        ++records;
        break;
      }
      case Change::Kind::AddLabel:
      case Change::Kind::RemoveLabel: {
        if (own_nodes.contains(c.id)) break;
        std::optional<std::string_view> name = store_->label_name(c.label);
        // A label id with no name writes no record.
        if (!name) break;
        wal::frame_keyed(out, c.kind == Change::Kind::AddLabel ? WalTag::AddLabel : WalTag::RemoveLabel, c.id, *name,
                         nullptr);
        ++records;
        break;
      }
      case Change::Kind::DeleteOwnNode:
      // A creation deleted here wrote no creation record above, so its deletion needs none either.
      case Change::Kind::DeleteOwnEdge:
        break;
    }
  }
  return records;
}

// Reverses one change. Callers run it newest first, so each undo finds the state its own change
// left.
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
  // Direct mode has nothing to undo.
  if (mode_ == Mode::Direct) return {};
  std::lock_guard lock(finish_mu_);
  if (finished_) return not_active();
  // Newest first: a change may build on an earlier one (a property set on a node then deleted).
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) undo(*it);
  changes_.clear();
  finished_ = true;
  return manager_->abort(id_);
}

// Ends the transaction without undoing anything in changes_ and aborts its id only once. A later
// commit or rollback reports not active.
void Transaction::finish_unchanged() {
  if (mode_ == Mode::Direct) return;
  std::lock_guard lock(finish_mu_);
  if (finished_) return;
  finished_ = true;
  (void)manager_->abort(id_);
}

// Undoes every change from index savepoint onward, newest first, and drops them; a savepoint at or
// past the end does nothing. For example, with 5 changes, savepoint 3 undoes index 4, then index
// 3.
void Transaction::rollback_to(size_t savepoint) {
  if (savepoint >= changes_.size()) return;
  for (size_t i = changes_.size(); i-- > savepoint;) undo(changes_[i]);
  changes_.resize(savepoint);
  // The write set keeps the rolled-back entities: at worst a later conflict that a smaller set
  // would have avoided, never a missed one.
}

}  // namespace tessarn
