#include "engine/session.h"

#include "absl/container/flat_hash_set.h"
#include "engine/query/processor.h"

namespace tessarn {

namespace {

Error no_active_transaction() {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "No active transaction"});
}

}  // namespace

// The nodes and edges named in node and edge columns, each once, read as the query saw them.
void read_entities(const LpgStore& store, EpochId epoch, TxId tx, QueryResult& result) {
  std::vector<size_t> node_columns, edge_columns;
  for (size_t c = 0; c < result.column_types.size(); ++c) {
    if (result.column_types[c].id() == LogicalType::Id::Node) node_columns.push_back(c);
    if (result.column_types[c].id() == LogicalType::Id::Edge) edge_columns.push_back(c);
  }
  if (node_columns.empty() && edge_columns.empty()) return;
  absl::flat_hash_set<uint64_t> seen_nodes, seen_edges;
  for (const std::vector<Value>& row : result.rows) {
    for (size_t c : node_columns) {
      if (c >= row.size() || row[c].kind() != ValueKind::Int64) continue;
      uint64_t id = static_cast<uint64_t>(row[c].as_int64());
      if (!seen_nodes.insert(id).second) continue;
      if (auto node = store.get_node_versioned(NodeId(id), epoch, tx)) result.nodes.push_back(std::move(*node));
    }
    for (size_t c : edge_columns) {
      if (c >= row.size() || row[c].kind() != ValueKind::Int64) continue;
      uint64_t id = static_cast<uint64_t>(row[c].as_int64());
      if (!seen_edges.insert(id).second) continue;
      if (auto edge = store.get_edge_versioned(EdgeId(id), epoch, tx)) result.edges.push_back(std::move(*edge));
    }
  }
}

Result<QueryResult> Session::run(std::string_view query, const ParamMap* params, const RunOptions& options) {
  QueryProcessor processor = QueryProcessor::for_lpg_with_tx(store_, tx_manager_);
  processor.plan_cache = plan_cache_;
  processor.interrupt = options.interrupt;
  EpochId epoch = tx_manager_->current_epoch();
  TxId tx = kNoTransaction;
  if (current_tx_) {
    // A transaction the manager does not know reads at the current epoch.
    epoch = tx_manager_->start_epoch(*current_tx_).value_or(epoch);
    tx = *current_tx_;
    processor.tx_context = std::make_pair(tx, epoch);
  }
  TESSARN_ASSIGN_OR_RETURN(QueryResult result, processor.process(query, params));
  if (options.with_entities) read_entities(*store_, epoch, tx, result);
  return result;
}

Result<QueryResult> Session::execute(std::string_view query) { return run(query, nullptr, {}); }

Result<QueryResult> Session::execute_with_params(std::string_view query, const ParamMap& params) {
  return run(query, &params, {});
}

Status Session::begin_transaction() {
  if (current_tx_) {
    return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "Transaction already active"});
  }
  current_tx_ = tx_manager_->begin();
  return {};
}

Result<EpochId> Session::commit() {
  std::optional<TxId> tx = std::exchange(current_tx_, std::nullopt);
  if (!tx) return no_active_transaction();
  return tx_manager_->commit(*tx);
}

Status Session::rollback() {
  std::optional<TxId> tx = std::exchange(current_tx_, std::nullopt);
  if (!tx) return no_active_transaction();
  store_->discard_uncommitted_versions(*tx);
  return tx_manager_->abort(*tx);
}

}  // namespace tessarn
