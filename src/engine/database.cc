/*
 * Builds a database from its configuration in a fixed order: store, transaction manager, memory
 * budget, then either the logged persistence or a bare directory, and last the index catalog, so
 * declared indexes are built over the graph persistence left behind. Direct changes all go through
 * one shared Transaction, and direct reads go to the store at a snapshot or the current epoch.
 * Each query runs in a fresh Session that shares the plan cache and indexes. Closing finishes
 * persistence first, and only then marks the database closed and closes the transaction manager.
 */
#include "engine/database.h"

#include "common/diagnostics.h"
#include "common/free_memory.h"
#include "engine/persistence.h"
#include "engine/session.h"

#include <mutex>
#include <system_error>

namespace tessarn {

namespace {

// Below this many imported rows the freed heap is small: not worth the allocator's walk.
constexpr uint64_t kTrimAfterRows = 100000;

// Creates the database directory (and missing parents) with permission bits 0777 before the umask.
Status prepare_directory(const std::filesystem::path& path) {
  // When the path already exists, create_directories is not expected to report an error, so the
  // check below confirms that what exists is a directory. If that check itself fails, its error is
  // reported; otherwise not_a_directory is.
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::io(ec);
  if (!std::filesystem::is_directory(path, ec)) {
    return Error::io(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<TessarnDB>> TessarnDB::with_config(Config config) {
  auto store = LpgStore::with_config(LpgStoreConfig{});
  auto tx_manager = TransactionManager::create(store);
  auto buffer_manager = BufferManager::create(config.buffer_manager_config());
  std::unique_ptr<Persistence> persistence;
  // A file system given in the configuration replaces the operating system's for both the log and
  // the index list.
  std::shared_ptr<FileSystem> fs = config.file_system ? config.file_system : FileSystem::posix();
  // With a path but no log, only the directory is prepared and nothing is restored, so the store
  // starts empty.
  if (config.path && config.wal_enabled) {
    TESSARN_ASSIGN_OR_RETURN(persistence, Persistence::open(fs, *config.path, config.wal, *store, *tx_manager));
  } else if (config.path) {
    TESSARN_TRY(prepare_directory(*config.path));
  }
  // After the restore: indexes are built from the graph as it was left.
  std::shared_ptr<IndexCatalog> indexes = IndexCatalog::open(store, std::move(fs), config.path);
  // The constructor is private, hence new rather than make_shared. On any earlier early return,
  // the smart pointers built so far release what they hold.
  return std::shared_ptr<TessarnDB>(new TessarnDB(std::move(config), std::move(store), std::move(tx_manager),
                                                  std::move(buffer_manager), std::move(persistence),
                                                  std::move(indexes)));
}

// direct_ is initialized after store_ and tx_manager_ because it is declared after them, so it is
// built from members that already hold their values.
TessarnDB::TessarnDB(Config config, std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
                     std::shared_ptr<BufferManager> buffer_manager, std::unique_ptr<Persistence> persistence,
                     std::shared_ptr<IndexCatalog> indexes)
    : config_(std::move(config)),
      store_(std::move(store)),
      tx_manager_(std::move(tx_manager)),
      buffer_manager_(std::move(buffer_manager)),
      persistence_(std::move(persistence)),
      indexes_(std::move(indexes)),
      direct_(Transaction::direct(store_, tx_manager_)) {}

// A destructor cannot return an error, so a failed close is only reported through log_event.
TessarnDB::~TessarnDB() {
  Status status = close();
  if (!status.ok()) log_event(LogLevel::Error, "Error closing database: " + status.error().render());
}

Result<NodeId> TessarnDB::create_node(Labels labels) { return direct().create_node(labels, {}); }

Result<NodeId> TessarnDB::create_node_with_props(Labels labels, std::span<const PropertyEntry> properties) {
  return direct().create_node(labels, properties);
}

Result<EdgeId> TessarnDB::create_edge(NodeId source, NodeId target, std::string_view edge_type) {
  return direct().create_edge(source, target, edge_type, {});
}

Result<EdgeId> TessarnDB::create_edge_with_props(NodeId source, NodeId target, std::string_view edge_type,
                                                 std::span<const PropertyEntry> properties) {
  return direct().create_edge(source, target, edge_type, properties);
}

// The import's result is kept and returned after the trim, so memory is handed back whether or not
// the import succeeded.
Result<ImportedIds> TessarnDB::import_batches(std::span<const NodeBatch> nodes, std::span<const EdgeBatch> edges) {
  Result<ImportedIds> ids = direct().import_batches(nodes, edges);
  // The import's working arrays are gone: a large one leaves much freed heap behind.
  uint64_t rows = 0;
  for (const NodeBatch& batch : nodes) rows += batch.count;
  for (const EdgeBatch& batch : edges) rows += batch.sources.size();
  // Rows are the node counts plus the edge rows. For example, 60,000 nodes and 50,000 edges make
  // 110,000, which reaches kTrimAfterRows and triggers the trim; 60,000 and 30,000 do not.
  if (rows >= kTrimAfterRows) return_free_memory();
  return ids;
}

Result<bool> TessarnDB::delete_node(NodeId id) { return direct().delete_node(id, true); }

Result<bool> TessarnDB::delete_edge(EdgeId id) { return direct().delete_edge(id); }

Status TessarnDB::set_node_property(NodeId id, std::string_view key, Value value) {
  return direct().set_node_property(id, key, std::move(value));
}

Status TessarnDB::set_edge_property(EdgeId id, std::string_view key, Value value) {
  return direct().set_edge_property(id, key, std::move(value));
}

Result<bool> TessarnDB::remove_node_property(NodeId id, std::string_view key) {
  return direct().remove_node_property(id, key);
}

Result<bool> TessarnDB::remove_edge_property(EdgeId id, std::string_view key) {
  return direct().remove_edge_property(id, key);
}

std::optional<Node> TessarnDB::get_node(NodeId id) const {
  // Node and edge reads take a snapshot and read at its epoch, while the counts below read the
  // current epoch directly.
  TransactionManager::Snapshot snapshot = tx_manager_->snapshot();
  return store_->get_node(id, ReadView{snapshot.epoch()});
}

std::optional<Edge> TessarnDB::get_edge(EdgeId id) const {
  TransactionManager::Snapshot snapshot = tx_manager_->snapshot();
  return store_->get_edge(id, ReadView{snapshot.epoch()});
}

uint64_t TessarnDB::node_count() const { return store_->node_count(tx_manager_->current_epoch()); }

uint64_t TessarnDB::edge_count() const { return store_->edge_count(tx_manager_->current_epoch()); }

Result<QueryResult> TessarnDB::execute(std::string_view query) {
  // The plan cache is shared across sessions, so a plan checked for one call is reused by later
  // calls with the same text.
  return Session(store_, tx_manager_, plan_cache_, indexes_).execute(query);
}

Result<QueryResult> TessarnDB::execute_with_params(std::string_view query, const ParamMap& params) {
  return Session(store_, tx_manager_, plan_cache_, indexes_).execute_with_params(query, params);
}

Result<QueryResult> TessarnDB::run(std::string_view query, const ParamMap* params, const RunOptions& options) {
  return Session(store_, tx_manager_, plan_cache_, indexes_).run(query, params, options);
}

// Without persistence there is no log: restore statistics are zeros, the policy reads as absent,
// and setting one is refused with invalid_value.
RestoreStats TessarnDB::restored() const { return persistence_ ? persistence_->stats() : RestoreStats{}; }

std::optional<SyncPolicy> TessarnDB::sync_policy() const {
  if (!persistence_) return std::nullopt;
  return persistence_->wal()->sync_policy();
}

Status TessarnDB::set_sync_policy(SyncPolicy policy) {
  if (!persistence_) return Error::invalid_value("an in-memory database has no log to sync");
  persistence_->wal()->set_sync_policy(policy);
  return {};
}

Status TessarnDB::checkpoint() {
  // In memory, or on a directory without a log, a checkpoint succeeds and does nothing.
  if (!persistence_) return {};
  return persistence_->checkpoint(*store_, *tx_manager_);
}

Status TessarnDB::close() {
  // close_mu_ lets one close run at a time, so persistence is closed at most once successfully.
  std::lock_guard lock(close_mu_);
  if (!is_open()) return {};
  // If persistence fails to close, the return comes before is_open_ is cleared, so the database
  // stays open and a later call tries again.
  if (persistence_) TESSARN_TRY(persistence_->close(*store_, *tx_manager_));
  // Transactions still open can no longer commit, so their changes never become visible.
  is_open_.store(false, std::memory_order_release);
  // The transaction manager is closed only after is_open_ is false.
  tx_manager_->close();
  return {};
}

bool TessarnDB::is_open() const { return is_open_.load(std::memory_order_acquire); }

}  // namespace tessarn
