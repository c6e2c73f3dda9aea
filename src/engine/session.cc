/*
 * Runs queries and keeps the session's single open transaction. Each query gets a new
 * QueryProcessor, set up from the session's store, transaction manager, plan cache and index
 * catalog, from that call's options, and from the open transaction if there is one.
 * begin_transaction, commit and rollback start that one transaction and end it.
 */
#include "engine/session.h"

#include "engine/query/processor.h"

namespace tessarn {

namespace {

Error no_active_transaction() {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "No active transaction"});
}

}  // namespace

// A new processor is built on every call, so options never carry over between queries. The
// transaction pointer is null when none is open.
Result<QueryResult> Session::run(std::string_view query, const ParamMap* params, const RunOptions& options) {
  QueryProcessor processor = QueryProcessor::for_lpg_with_tx(store_, tx_manager_);
  processor.plan_cache = plan_cache_;
  processor.indexes = indexes_.get();
  processor.interrupt = options.interrupt;
  processor.with_entities = options.with_entities;
  processor.max_path_expansions = options.max_path_expansions;
  processor.threads = options.threads;
  processor.transaction = current_.get();
  return processor.process(query, params);
}

Result<QueryResult> Session::execute(std::string_view query) { return run(query, nullptr, {}); }

Result<QueryResult> Session::execute_with_params(std::string_view query, const ParamMap& params) {
  return run(query, &params, {});
}

Status Session::begin_transaction() {
  if (current_) {
    return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, "Transaction already active"});
  }
  current_ = Transaction::begin(store_, tx_manager_);
  return {};
}

Result<EpochId> Session::commit() {
  // The pointer is moved out before anything else, so the session holds no transaction afterwards
  // whatever commit returns. The Transaction is destroyed on return.
  std::unique_ptr<Transaction> tx = std::move(current_);
  if (!tx) return no_active_transaction();
  return tx->commit();
}

Status Session::rollback() {
  std::unique_ptr<Transaction> tx = std::move(current_);
  if (!tx) return no_active_transaction();
  return tx->rollback();
}

}  // namespace tessarn
