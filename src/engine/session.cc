#include "engine/session.h"

#include "engine/query/processor.h"

namespace tessarn {

namespace {

Error no_active_transaction() {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "No active transaction"});
}

}  // namespace

Result<QueryResult> Session::run(std::string_view query, const ParamMap* params) {
  QueryProcessor processor = QueryProcessor::for_lpg_with_tx(store_, tx_manager_);
  processor.plan_cache = plan_cache_;
  if (current_tx_) {
    // A transaction the manager does not know reads at the current epoch.
    EpochId epoch = tx_manager_->start_epoch(*current_tx_).value_or(tx_manager_->current_epoch());
    processor.tx_context = std::make_pair(*current_tx_, epoch);
  }
  return processor.process(query, params);
}

Result<QueryResult> Session::execute(std::string_view query) { return run(query, nullptr); }

Result<QueryResult> Session::execute_with_params(std::string_view query, const ParamMap& params) {
  return run(query, &params);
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
