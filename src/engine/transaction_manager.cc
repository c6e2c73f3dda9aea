#include "engine/transaction_manager.h"

#include <mutex>

namespace tessarn {

namespace {

Error invalid_state(std::string text) {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, std::move(text)});
}

}  // namespace

std::string EntityId::debug() const {
  if (auto* n = std::get_if<NodeId>(&id)) return "Node(" + tessarn::debug(*n) + ")";
  return "Edge(" + tessarn::debug(std::get<EdgeId>(id)) + ")";
}

TxId TransactionManager::begin() {
  uint64_t tx = next_tx_id_.fetch_add(1, std::memory_order_acq_rel);
  // Read before taking the lock: a commit finishing in between is not part of this snapshot.
  EpochId start = current_epoch();
  std::unique_lock lock(transactions_mu_);
  transactions_.insert_or_assign(tx, TxInfo{{}, start, TxState::Active});
  return TxId(tx);
}

Result<EpochId> TransactionManager::commit(TxId tx) {
  std::unique_lock lock(transactions_mu_);
  std::shared_lock epochs(commit_epochs_mu_);
  auto it = transactions_.find(tx.value);
  if (it == transactions_.end()) return invalid_state("Transaction not found");
  TxInfo& info = it->second;
  if (info.state != TxState::Active) return invalid_state("Transaction is not active");

  auto conflicts_with = [&info](const TxInfo& other) -> std::optional<EntityId> {
    for (const EntityId& e : info.write_set) {
      if (other.write_set.contains(e)) return e;
    }
    return std::nullopt;
  };
  auto conflict = [](const EntityId& e) {
    return Error::transaction(TransactionError{TransactionError::Kind::WriteConflict,
                                               "Write-write conflict on entity " + e.debug()});
  };
  if (!info.write_set.empty()) {
    for (const auto& [other_id, other] : transactions_) {
      if (other_id == tx.value || other.state != TxState::Committed) continue;
      if (auto e = conflicts_with(other)) return conflict(*e);
    }
    for (const auto& [other_id, epoch] : commit_epochs_) {
      if (other_id == tx.value || epoch.value <= info.start_epoch.value) continue;
      auto other = transactions_.find(other_id);
      if (other == transactions_.end()) continue;
      if (auto e = conflicts_with(other->second)) return conflict(*e);
    }
  }

  EpochId committed(current_epoch_.fetch_add(1, std::memory_order_acq_rel) + 1);
  info.state = TxState::Committed;
  epochs.unlock();
  std::unique_lock write_epochs(commit_epochs_mu_);
  commit_epochs_.insert_or_assign(tx.value, committed);
  return committed;
}

Status TransactionManager::abort(TxId tx) {
  std::unique_lock lock(transactions_mu_);
  auto it = transactions_.find(tx.value);
  if (it == transactions_.end()) return invalid_state("Transaction not found");
  if (it->second.state != TxState::Active) return invalid_state("Transaction is not active");
  it->second.state = TxState::Aborted;
  return {};
}

std::optional<EpochId> TransactionManager::start_epoch(TxId tx) const {
  std::shared_lock lock(transactions_mu_);
  auto it = transactions_.find(tx.value);
  if (it == transactions_.end()) return std::nullopt;
  return it->second.start_epoch;
}

void TransactionManager::record_write(TxId tx, EntityId entity) {
  std::unique_lock lock(transactions_mu_);
  auto it = transactions_.find(tx.value);
  if (it != transactions_.end() && it->second.state == TxState::Active) it->second.write_set.insert(entity);
}

std::optional<TxState> TransactionManager::state(TxId tx) const {
  std::shared_lock lock(transactions_mu_);
  auto it = transactions_.find(tx.value);
  if (it == transactions_.end()) return std::nullopt;
  return it->second.state;
}

}  // namespace tessarn
