#include "core/store/version_stamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessarn {
namespace {

constexpr uint64_t kLive = VersionStamp::kLive;
constexpr uint64_t kDirect = kNoTransaction.value;
constexpr uint64_t kSign = uint64_t{1} << 63;

// Every kind of stamp the store writes, packed into one slot in turn: what a slot answers must be
// what the whole stamp answers, whether it fits the word or went to the overflow map, and a stamp
// that fits again must leave nothing behind in the map.
TEST(StoreVersionStampTest, PackedSlotsAnswerAsTheWholeStamp) {
  const std::vector<VersionStamp> stamps = {
      {},                                         // no chain
      {0, kLive, kDirect, 0},                     // committed at epoch 0
      {5, kLive, kDirect, 0},                     // committed, live
      {5, 9, kDirect, 0},                         // committed, deleted at 9
      {5, kLive, kDirect, 7},                     // committed, marked by open transaction 7
      {kPendingEpoch, kLive, 7, 0},               // open creation of transaction 7
      {kPendingEpoch, kPendingEpoch - 1, 7, 0},   // created and deleted by transaction 7
      {5, kLive, 7, 0},                           // a fixture's creation by 7 at a committed epoch
      {kPendingEpoch, kLive, kDirect, 0},         // an open creation by the direct writer
      {kSign - 2, kLive, kDirect, 0},             // the largest epoch a word carries
      {kSign - 1, kLive, kDirect, 0},             // beyond it
      {kPendingEpoch - 2, kLive, kDirect, 0},
  };
  const std::vector<EpochId> epochs = {EpochId(0),          EpochId(4),          EpochId(5),
                                       EpochId(8),          EpochId(9),          EpochId(kSign - 2),
                                       EpochId(kSign - 1),  EpochId(kPendingEpoch - 2), EpochId(kPendingEpoch - 1)};
  const std::vector<TxId> txs = {kNoTransaction, TxId(7), TxId(8)};

  StampOverflow overflow;
  PackedStamp slot;
  constexpr uint64_t kId = 42;
  for (const VersionStamp& stamp : stamps) {
    slot.pack(kId, stamp, overflow);
    const VersionStamp back = slot.unpack(kId, overflow);
    SCOPED_TRACE(testing::Message() << "created " << stamp.created_epoch << " deleted " << stamp.deleted_epoch
                                    << " by " << stamp.created_by << " deleting " << stamp.deleting_tx);
    EXPECT_EQ(slot.exists(), stamp.exists());
    EXPECT_EQ(back.created_epoch, stamp.created_epoch);
    EXPECT_EQ(back.deleted_epoch, stamp.deleted_epoch);
    EXPECT_EQ(back.created_by, stamp.created_by);
    EXPECT_EQ(back.deleting_tx, stamp.deleting_tx);
    for (EpochId e : epochs) {
      EXPECT_EQ(slot.visible_at(kId, e, overflow), stamp.visible_at(e)) << "epoch " << e.value;
      for (TxId tx : txs)
        EXPECT_EQ(slot.visible_to(kId, e, tx, overflow), stamp.visible_to(e, tx)) << "epoch " << e.value << " tx " << tx.value;
    }
    // Committed or open creations that are live fit the word; deletions and odd stamps do not.
    const bool live = stamp.deleted_epoch == kLive && stamp.deleting_tx == 0;
    const bool fits_a_word = !stamp.exists() || (live && stamp.created_by == kDirect && stamp.created_epoch < kSign - 1) ||
                             (live && stamp.is_pending());
    EXPECT_EQ(overflow.size(), fits_a_word ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tessarn
