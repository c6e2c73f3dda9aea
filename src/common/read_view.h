#pragma once
// What a reader sees: the graph as committed at `epoch`, plus the uncommitted changes of its own
// transaction `tx` (kNoTransaction: none). Every read of the store names one.

#include <cstdint>

#include "common/ids.h"

namespace tessarn {

// The creation epoch of a version an open transaction made: later than every epoch, so no reader
// sees it by the epoch rule; its commit replaces it with the commit epoch.
inline constexpr uint64_t kPendingEpoch = ~uint64_t{0};

struct ReadView {
  EpochId epoch;
  TxId tx = kNoTransaction;

  // Every committed change, whenever it committed (fixtures and single-threaded tools; the
  // engine's readers name their snapshot).
  static ReadView everything_committed() { return ReadView{EpochId(kPendingEpoch - 1)}; }

  // Whether the reader sees a change made at `change_epoch` (kPendingEpoch: not yet committed) by
  // `change_tx`.
  bool sees(uint64_t change_epoch, uint64_t change_tx) const {
    if (change_epoch == kPendingEpoch) return change_tx == tx.value && tx != kNoTransaction;
    return change_epoch <= epoch.value;
  }
};

}  // namespace tessarn
