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

  NodeId create_node(Labels labels, std::span<const PropertyEntry> properties) override;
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

  // An open transaction's epoch for new versions, or the commit epoch of a direct call.
  template <typename F>
  auto write(const WriteSet& writes, F&& change);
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
  WriteSet writes_;  // entities that existed before this transaction and that it deleted or changed
  mutable std::mutex finish_mu_;
  bool finished_ = false;
};

}  // namespace tessarn
