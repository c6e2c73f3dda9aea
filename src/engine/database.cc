#include "engine/database.h"

#include "common/diagnostics.h"
#include "engine/session.h"

#include <mutex>
#include <system_error>

namespace tessarn {

namespace {

// Creates the database directory (and missing parents) with permission bits 0777 before the umask.
Status prepare_directory(const std::filesystem::path& path) {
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
  auto tx_manager = TransactionManager::create();
  auto buffer_manager = BufferManager::create(config.buffer_manager_config());
  if (config.path) TESSARN_TRY(prepare_directory(*config.path));
  return std::shared_ptr<TessarnDB>(
      new TessarnDB(std::move(config), std::move(store), std::move(tx_manager), std::move(buffer_manager)));
}

TessarnDB::TessarnDB(Config config, std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
                     std::shared_ptr<BufferManager> buffer_manager)
    : config_(std::move(config)),
      store_(std::move(store)),
      tx_manager_(std::move(tx_manager)),
      buffer_manager_(std::move(buffer_manager)) {}

TessarnDB::~TessarnDB() {
  Status status = close();
  if (!status.ok()) log_event(LogLevel::Error, "Error closing database: " + status.error().render());
}

NodeId TessarnDB::create_node(Labels labels) {
  return store_->create_node_versioned(labels, store_->current_epoch(), kNoTransaction);
}

NodeId TessarnDB::create_node_with_props(Labels labels, std::span<const PropertyEntry> properties) {
  NodeId id = store_->create_node_versioned(labels, store_->current_epoch(), kNoTransaction);
  for (const PropertyEntry& p : properties) store_->set_node_property(id, p.key, p.value);
  return id;
}

Result<EdgeId> TessarnDB::create_edge(NodeId source, NodeId target, std::string_view edge_type) {
  return store_->create_edge_checked(source, target, edge_type, store_->current_epoch(), kNoTransaction);
}

Result<EdgeId> TessarnDB::create_edge_with_props(NodeId source, NodeId target, std::string_view edge_type,
                                                 std::span<const PropertyEntry> properties) {
  TESSARN_ASSIGN_OR_RETURN(EdgeId id, create_edge(source, target, edge_type));
  for (const PropertyEntry& p : properties) store_->set_edge_property(id, p.key, p.value);
  return id;
}

bool TessarnDB::delete_node(NodeId id) {
  if (!store_->delete_node_at_epoch(id, store_->current_epoch())) return false;
  store_->delete_node_edges(id);
  return true;
}

bool TessarnDB::delete_edge(EdgeId id) { return store_->delete_edge_at_epoch(id, store_->current_epoch()); }

Status TessarnDB::set_node_property(NodeId id, std::string_view key, Value value) {
  return store_->set_node_property_checked(id, key, std::move(value));
}

Status TessarnDB::set_edge_property(EdgeId id, std::string_view key, Value value) {
  return store_->set_edge_property_checked(id, key, std::move(value));
}

Result<bool> TessarnDB::remove_node_property(NodeId id, std::string_view key) {
  if (!store_->node_visible_at(id, store_->current_epoch())) return Error::node_not_found(id);
  return store_->remove_node_property(id, key).has_value();
}

Result<bool> TessarnDB::remove_edge_property(EdgeId id, std::string_view key) {
  if (!store_->edge_visible_at(id, store_->current_epoch())) return Error::edge_not_found(id);
  return store_->remove_edge_property(id, key).has_value();
}

Result<QueryResult> TessarnDB::execute(std::string_view query) {
  return Session(store_, tx_manager_, plan_cache_).execute(query);
}

Result<QueryResult> TessarnDB::execute_with_params(std::string_view query, const ParamMap& params) {
  return Session(store_, tx_manager_, plan_cache_).execute_with_params(query, params);
}

Result<QueryResult> TessarnDB::run(std::string_view query, const ParamMap* params, const RunOptions& options) {
  return Session(store_, tx_manager_, plan_cache_).run(query, params, options);
}

Status TessarnDB::close() {
  std::lock_guard lock(close_mu_);
  // Without a log there is nothing to flush: closing only flips the flag.
  is_open_.store(false, std::memory_order_release);
  return {};
}

bool TessarnDB::is_open() const { return is_open_.load(std::memory_order_acquire); }

}  // namespace tessarn
