#pragma once
// The version stamp of a node or edge, and the one-word form a slot keeps it in.
//
// A record's chain holds one version. Nothing ever adds a second (deletion stamps the existing one,
// rollback removes it), so a slot holds it inline. Almost every stamp in a store is a committed,
// live version, which needs only its creation epoch, and an open transaction's live creation needs
// only the transaction: a slot keeps either as one word. The others (deletions, open or committed)
// are kept whole in an overflow map beside the slots, guarded by the slots' own lock.

#include <cstdint>
#include <cstring>

#include <absl/container/flat_hash_map.h>

#include "common/ids.h"
#include "common/read_view.h"

namespace tessarn {

struct VersionStamp {
  static constexpr uint64_t kLive = ~uint64_t{0};
  uint64_t created_epoch = 0;    // kPendingEpoch until the creating transaction commits
  uint64_t deleted_epoch = kLive;
  uint64_t created_by = 0;       // 0: the id has no chain (TxId 0 is never handed out)
  uint64_t deleting_tx = 0;      // an open transaction that deleted it (effective at its commit)

  bool exists() const { return created_by != 0; }
  bool is_pending() const { return created_epoch == kPendingEpoch; }
  // Epoch rule: created at or before the epoch and not deleted at or before it.
  bool visible_at(EpochId e) const { return exists() && created_epoch <= e.value && e.value < deleted_epoch; }
  // Transaction rule: a transaction sees its own live versions at any epoch and not what it deleted;
  // kNoTransaction follows the epoch rule alone.
  bool visible_to(EpochId e, TxId tx) const {
    if (!exists()) return false;
    if (tx == kNoTransaction) return visible_at(e);
    if (deleting_tx == tx.value) return false;
    return created_by == tx.value ? deleted_epoch == kLive : visible_at(e);
  }
  bool visible_to(const ReadView& view) const { return visible_to(view.epoch, view.tx); }
};

// The stamps that do not fit a word, by id.
using StampOverflow = absl::flat_hash_map<uint64_t, VersionStamp>;

// One word: 0 for no chain; the creation epoch + 1 (below 2^63) for a committed live version
// created by a direct commit (kNoTransaction); kOpen + the transaction's id for an open
// transaction's live creation; kOverflow for a stamp kept in the overflow map (deletions, and what
// does not fit). A transaction's commit hands its creations to kNoTransaction: only an open
// creation needs its creator.
class PackedStamp {
 public:
  bool exists() const { return word() != 0; }

  VersionStamp unpack(uint64_t id, const StampOverflow& overflow) const {
    const uint64_t w = word();
    if (w == kOverflow) {
      auto it = overflow.find(id);
      return it == overflow.end() ? VersionStamp{} : it->second;
    }
    if (w == 0) return VersionStamp{};
    if (w >= kOpen) return VersionStamp{kPendingEpoch, VersionStamp::kLive, w - kOpen, 0};
    return VersionStamp{w - 1, VersionStamp::kLive, kNoTransaction.value, 0};
  }

  void pack(uint64_t id, const VersionStamp& v, StampOverflow& overflow) {
    uint64_t w = kOverflow;
    if (!v.exists()) {
      w = 0;
    } else if (v.deleted_epoch == VersionStamp::kLive && v.deleting_tx == 0) {
      if (v.created_by == kNoTransaction.value && v.created_epoch < kOpen - 1) w = v.created_epoch + 1;
      else if (v.is_pending() && v.created_by < kOverflow - kOpen) w = kOpen + v.created_by;
    }
    if (w == kOverflow) {
      overflow[id] = v;
    } else if (word() == kOverflow) {
      overflow.erase(id);
    }
    set_word(w);
  }

  // The usual stamps are answered from the word; the others from the overflow map.
  bool visible_at(uint64_t id, EpochId e, const StampOverflow& overflow) const {
    const uint64_t w = word();
    if (w - 1 < kOpen - 1) return w - 1 <= e.value;
    return w == kOverflow && unpack(id, overflow).visible_at(e);  // an open creation: never
  }
  bool visible_to(uint64_t id, EpochId e, TxId tx, const StampOverflow& overflow) const {
    const uint64_t w = word();
    if (w - 1 < kOpen - 1) return w - 1 <= e.value;
    if (w != kOverflow) return w != 0 && tx != kNoTransaction && w - kOpen == tx.value;
    return unpack(id, overflow).visible_to(e, tx);
  }

 private:
  static constexpr uint64_t kOpen = uint64_t{1} << 63;
  static constexpr uint64_t kOverflow = ~uint64_t{0};
  // Two halves, so that a record holding a stamp needs only 4-byte alignment (an edge's record is
  // 28 bytes instead of 32); copied as one word.
  uint64_t word() const {
    uint64_t w;
    std::memcpy(&w, halves_, sizeof w);
    return w;
  }
  void set_word(uint64_t w) { std::memcpy(halves_, &w, sizeof w); }
  uint32_t halves_[2] = {0, 0};
};

}  // namespace tessarn
