#pragma once
// TessarnDB: the database object. Owns the graph store, the transaction manager and the memory
// budget manager, offers the direct graph operations and is closed explicitly or by its last
// holder. Shared by reference counting between the Python object and everything that needs the
// database later.
//
// A direct change is a transaction of its own, committed before the call returns (TxId 1, at a new
// epoch); a direct read sees the latest committed state.
//
// Direct operations refuse entities that are not visible (NodeNotFound / EdgeNotFound) so that no
// edge dangles and no property waits for a future entity. They do not check whether the database
// is open: the Python layer refuses every call on a closed database where it takes the database
// lock, which covers the store reads and algorithms that bypass the facade as well.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "algo/snapshot_builder.h"
#include "common/memory_budget.h"
#include "common/result.h"
#include "common/value.h"
#include "core/store/lpg_store.h"
#include "engine/config.h"
#include "engine/query/parameters.h"
#include "engine/index_catalog.h"
#include "engine/query/plan_cache.h"
#include "engine/query/query_result.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/transaction_manager.h"

namespace tessarn {

class Persistence;

class TessarnDB {
 public:
  using Labels = LpgStore::Labels;

  // Opens the database: store, transaction manager, memory budget and, for a directory, the
  // directory itself. Any failure releases what was built.
  static Result<std::shared_ptr<TessarnDB>> with_config(Config config);
  ~TessarnDB();
  TessarnDB(const TessarnDB&) = delete;
  TessarnDB& operator=(const TessarnDB&) = delete;

  // Every change fails (nothing changed) when the database keeps a log that cannot take it.
  Result<NodeId> create_node(Labels labels);
  Result<NodeId> create_node_with_props(Labels labels, std::span<const PropertyEntry> properties);
  // NodeNotFound unless both endpoints are visible (source checked first).
  Result<EdgeId> create_edge(NodeId source, NodeId target, std::string_view edge_type);
  Result<EdgeId> create_edge_with_props(NodeId source, NodeId target, std::string_view edge_type,
                                        std::span<const PropertyEntry> properties);
  // A bulk import: every batch created by one commit (see Transaction::import_batches).
  Result<ImportedIds> import_batches(std::span<const NodeBatch> nodes, std::span<const EdgeBatch> edges);
  // Deletes the node and then its edges (as a query's DELETE does); false when not visible.
  Result<bool> delete_node(NodeId id);
  Result<bool> delete_edge(EdgeId id);
  // NodeNotFound / EdgeNotFound when the entity is not visible.
  Status set_node_property(NodeId id, std::string_view key, Value value);
  Status set_edge_property(EdgeId id, std::string_view key, Value value);
  // Whether a value was removed; NodeNotFound / EdgeNotFound when the entity is not visible.
  Result<bool> remove_node_property(NodeId id, std::string_view key);
  Result<bool> remove_edge_property(EdgeId id, std::string_view key);

  // Direct reads, at the latest committed epoch.
  std::optional<Node> get_node(NodeId id) const;
  std::optional<Edge> get_edge(EdgeId id) const;
  uint64_t node_count() const;
  uint64_t edge_count() const;

  // Queries, each in a fresh session without a transaction. Checked plans are reused by query text.
  Result<QueryResult> execute(std::string_view query);
  Result<QueryResult> execute_with_params(std::string_view query, const ParamMap& params);
  // Either of the above, as the options say.
  Result<QueryResult> run(std::string_view query, const ParamMap* params, const RunOptions& options);
  const std::shared_ptr<PlanCache>& plan_cache() const { return plan_cache_; }

  // Node property indexes on (label, key): see IndexCatalog.
  Result<bool> create_index(std::string_view label, std::string_view key) {
    plan_cache_->clear();
    return indexes_->create(label, key);
  }
  Result<bool> drop_index(std::string_view label, std::string_view key) {
    plan_cache_->clear();
    return indexes_->drop(label, key);
  }
  std::vector<std::pair<std::string, std::string>> indexes() const { return indexes_->list(); }
  const std::shared_ptr<IndexCatalog>& index_catalog() const { return indexes_; }
  // The algorithms' snapshots of this database's graph, kept while the store is unchanged.
  const std::shared_ptr<algo::SnapshotCache>& snapshot_cache() const { return snapshot_cache_; }

  // On a directory: writes a snapshot of the graph and the checkpoint metadata, so that opening
  // replays only the log written after it.
  Status checkpoint();
  // Marks the database closed (on a directory after a commit marker, a checkpoint and a sync; a
  // failure leaves it open); a second call succeeds and does nothing.
  Status close();
  // The log's sync policy; nothing in memory. Setting it in memory is an error.
  std::optional<SyncPolicy> sync_policy() const;
  Status set_sync_policy(SyncPolicy policy);
  // What opening restored (zeros in memory).
  RestoreStats restored() const;
  bool is_open() const;

  const Config& config() const { return config_; }
  const std::shared_ptr<LpgStore>& store() const { return store_; }
  const std::shared_ptr<TransactionManager>& tx_manager() const { return tx_manager_; }
  const std::shared_ptr<BufferManager>& buffer_manager() const { return buffer_manager_; }

 private:
  TessarnDB(Config config, std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
            std::shared_ptr<BufferManager> buffer_manager, std::unique_ptr<Persistence> persistence,
            std::shared_ptr<IndexCatalog> indexes);

  // The writer of direct changes: each call commits at once.
  Transaction& direct() const { return *direct_; }

  Config config_;
  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> tx_manager_;
  std::shared_ptr<BufferManager> buffer_manager_;
  std::unique_ptr<Persistence> persistence_;  // on a directory with a log
  std::mutex close_mu_;                // serializes close() calls
  std::atomic<bool> is_open_{true};    // read on every Python call, so no lock
  std::shared_ptr<PlanCache> plan_cache_ = std::make_shared<PlanCache>();
  std::shared_ptr<IndexCatalog> indexes_;
  std::unique_ptr<Transaction> direct_;
  std::shared_ptr<algo::SnapshotCache> snapshot_cache_ = std::make_shared<algo::SnapshotCache>();
};

}  // namespace tessarn
