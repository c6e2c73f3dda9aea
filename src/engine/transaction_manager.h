#pragma once
// Hands out transaction ids, keeps one TxInfo per transaction ever begun, owns the manager's epoch
// (advanced by every commit) and decides commit and abort. One per database, shared by the
// database object and every session.
//
// Lock order: `transactions_mu_` before `commit_epochs_mu_`. Id and epoch allocation are atomic.
// Entries are never removed, so both tables grow with every transaction.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/ids.h"
#include "common/result.h"

namespace tessarn {

// One entity a transaction wrote.
struct EntityId {
  std::variant<NodeId, EdgeId> id;

  static EntityId node(NodeId n) { return EntityId{n}; }
  static EntityId edge(EdgeId e) { return EntityId{e}; }
  friend bool operator==(const EntityId&, const EntityId&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const EntityId& e) {
    return H::combine(std::move(h), e.id.index(),
                      e.id.index() == 0 ? std::get<0>(e.id).value : std::get<1>(e.id).value);
  }
  // "Node(NodeId(5))" / "Edge(EdgeId(7))".
  std::string debug() const;
};

enum class TxState : uint8_t { Active, Committed, Aborted };

struct TxInfo {
  absl::flat_hash_set<EntityId> write_set;
  EpochId start_epoch;
  TxState state = TxState::Active;
};

class TransactionManager {
 public:
  static std::shared_ptr<TransactionManager> create() { return std::make_shared<TransactionManager>(); }

  // TxId 1 stamps changes made outside transactions, so the first transaction is 2.
  TxId begin();
  // The new epoch; fails when T is unknown, not active, or wrote an entity that a committed
  // transaction also wrote (T then stays active).
  Result<EpochId> commit(TxId tx);
  Status abort(TxId tx);
  std::optional<EpochId> start_epoch(TxId tx) const;
  EpochId current_epoch() const { return EpochId(current_epoch_.load(std::memory_order_acquire)); }

  // Adds an entity to an active transaction's write set (no effect for unknown or finished ones).
  void record_write(TxId tx, EntityId entity);
  std::optional<TxState> state(TxId tx) const;

 private:
  std::atomic<uint64_t> next_tx_id_{2};
  std::atomic<uint64_t> current_epoch_{0};
  mutable std::shared_mutex transactions_mu_;
  absl::flat_hash_map<uint64_t, TxInfo> transactions_ ABSL_GUARDED_BY(transactions_mu_);
  mutable std::shared_mutex commit_epochs_mu_ ABSL_ACQUIRED_AFTER(transactions_mu_);
  absl::flat_hash_map<uint64_t, EpochId> commit_epochs_ ABSL_GUARDED_BY(commit_epochs_mu_);
};

}  // namespace tessarn
