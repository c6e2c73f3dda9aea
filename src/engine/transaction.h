#pragma once
// A transaction: the engine's one write path. It changes the store and keeps, in its change log,
// what commit and rollback need (in the spirit of a write batch with its undo information), and
// the write set that conflict checks compare.
//
// Two kinds:
// - an open transaction (explicit, or the one a query outside a transaction runs in) writes its
//   changes as uncommitted versions that only it sees; commit() stamps them with the commit epoch
//   in one step, rollback() undoes them, both in time proportional to what it wrote;
// - a direct writer (the database's direct calls) commits every call at once as a transaction of
//   its own, at a new epoch.
//
// Not shared between threads: its holder serialises use. commit()/rollback() may also come from
// the database while it closes; they are guarded so that exactly one of them finishes it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/exec/graph_writer.h"
#include "core/store/lpg_store.h"
#include "core/wal/record.h"
#include "engine/bulk_import.h"
#include "engine/transaction_manager.h"

namespace tessarn {

class Transaction final : public GraphWriter {
 public:
  // Opens a transaction whose snapshot is the latest committed epoch.
  static std::unique_ptr<Transaction> begin(std::shared_ptr<LpgStore> store,
                                            std::shared_ptr<TransactionManager> manager);
  // A writer whose every call commits at once (reads at the latest committed epoch).
  static std::unique_ptr<Transaction> direct(std::shared_ptr<LpgStore> store,
                                             std::shared_ptr<TransactionManager> manager);
  ~Transaction() override;  // an open transaction still unfinished is rolled back
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  TxId id() const { return id_; }
  EpochId snapshot() const { return snapshot_; }
  ReadView view() const override;
  bool is_finished() const;
  bool has_changes() const { return !changes_.empty(); }

  Result<NodeId> create_node(Labels labels, std::span<const PropertyEntry> properties) override;
  Result<EdgeId> create_edge(NodeId source, NodeId target, std::string_view type,
                             std::span<const PropertyEntry> properties) override;
  Result<bool> delete_node(NodeId id, bool with_edges) override;
  Result<bool> delete_edge(EdgeId id) override;
  Status set_node_property(NodeId id, std::string_view key, Value value) override;
  Status set_edge_property(EdgeId id, std::string_view key, Value value) override;
  Result<bool> remove_node_property(NodeId id, std::string_view key) override;
  Result<bool> remove_edge_property(EdgeId id, std::string_view key) override;
  Result<bool> add_label(NodeId id, std::string_view label) override;
  Result<bool> remove_label(NodeId id, std::string_view label) override;

  // Direct writers only: creates every batch in one commit of its own. Fails, creating nothing,
  // with NodeNotFound naming an endpoint that does not exist (or a new-node position beyond the
  // import's nodes), or when the log cannot take the batch.
  Result<ImportedIds> import_batches(std::span<const NodeBatch> nodes, std::span<const EdgeBatch> edges);

  // Makes the changes visible at a new epoch and returns it. A conflict (or any failure) rolls
  // the transaction back and returns the error; a finished transaction gives "Transaction is not
  // active".
  Result<EpochId> commit();
  // Undoes every change; a finished transaction gives "Transaction is not active".
  Status rollback();
  // Ends a transaction that changed nothing without taking an epoch (a reading query).
  void finish_unchanged();

  // A point in the change log, and undoing what came after it (a failed query of a transaction
  // leaves the transaction as it was before the query).
  size_t savepoint() const { return changes_.size(); }
  void rollback_to(size_t savepoint);

 private:
  enum class Mode : uint8_t { Open, Direct };
  struct Change {
    enum class Kind : uint8_t {
      CreateNode, CreateEdge, DeleteNode, DeleteEdge, NodeProperty, EdgeProperty, AddLabel, RemoveLabel,
      DeleteOwnNode, DeleteOwnEdge  // of its own creations: only a savepoint needs them
    };
    Kind kind;
    uint64_t id;
    uint32_t label = 0;  // AddLabel / RemoveLabel
    std::string key = {};  // NodeProperty / EdgeProperty
  };

  Transaction(Mode mode, std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> manager, TxId id,
              EpochId snapshot);

  // Runs change(view, epoch): for an open transaction at once, with its view and the pending
  // epoch; for a direct writer as a commit of its own at a new epoch, logged (when the database
  // keeps a log) through encode(result, frames) -> record count, and undone through
  // revert(result, epoch) when the log cannot take it. `written` is the entity it changes.
  template <typename F, typename Encode, typename Revert>
  auto write(EntityId written, F&& change, Encode&& encode, Revert&& revert);
  // Appends `frames` (holding `records` records, `first` among them) and a commit marker to the
  // log. A failure is warned about and returned.
  Result<uint64_t> append_to_log(std::string& frames, uint64_t records, WalTag first);
  // An open transaction's changes as log records, in the order replay needs.
  uint64_t encode_changes(std::string& frames) const;
  Status write_property(EntityId entity, std::string_view key, std::optional<Value> value, bool* removed);
  void undo(const Change& change);
  void collect_deleted(std::vector<EntityId>& deleted) const;
  bool created_here(NodeId id) const;

  Mode mode_;
  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> manager_;
  TxId id_;
  EpochId snapshot_;
  std::vector<Change> changes_;
  // Entities that existed before this transaction and that it deleted or changed, repeats and all:
  // a list costs a fraction of a set per change, and most commits never compare it with another.
  std::vector<EntityId> writes_;
  std::string log_frames_;  // reused for each commit's records (direct calls: under the commit lock)
  mutable std::mutex finish_mu_;
  bool finished_ = false;
};

}  // namespace tessarn
