#pragma once
// Hands out transaction ids and keeps the manager's epoch. For now only the counters exist: the
// database creates one at opening so every holder shares it; commit and abort bookkeeping come
// with sessions.

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ids.h"

namespace tessarn {

class TransactionManager {
 public:
  static std::shared_ptr<TransactionManager> create() { return std::make_shared<TransactionManager>(); }

  // TxId 1 stamps changes made outside transactions, so the first transaction is 2.
  TxId begin() { return TxId(next_tx_id_.fetch_add(1, std::memory_order_acq_rel)); }
  EpochId current_epoch() const { return EpochId(current_epoch_.load(std::memory_order_acquire)); }

 private:
  std::atomic<uint64_t> next_tx_id_{2};
  std::atomic<uint64_t> current_epoch_{0};
};

}  // namespace tessarn
