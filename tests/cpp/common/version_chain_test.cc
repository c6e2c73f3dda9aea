/*
 * These tests check `VersionChain<int>` visibility. `visible_at` uses only epochs; `visible_to`
 * also lets a transaction see its own uncommitted work. `mark_deleted` sets a deletion epoch on
 * the newest version, and `discard_by` drops one transaction's versions.
 */
#include "common/version_chain.h"

#include <gtest/gtest.h>

namespace tessarn {
namespace {

using Chain = VersionChain<int>;

// A version is visible from its creation epoch, inclusive, up to its deletion epoch, exclusive:
// created at 5 and deleted at 7 means visible at 5 and 6 only. A second delete returns false and
// keeps the first epoch.
TEST(VersionChainTest, EpochRuleBoundsAreExact) {
  Chain chain = Chain::with_initial(1, EpochId(5), kNoTransaction);
  EXPECT_EQ(chain.visible_at(EpochId(4)), nullptr);
  EXPECT_NE(chain.visible_at(EpochId(5)), nullptr);
  EXPECT_NE(chain.visible_at(EpochId(500)), nullptr);
  EXPECT_TRUE(chain.mark_deleted(EpochId(7)));
  EXPECT_NE(chain.visible_at(EpochId(5)), nullptr);
  EXPECT_NE(chain.visible_at(EpochId(6)), nullptr);
  EXPECT_EQ(chain.visible_at(EpochId(7)), nullptr);
  EXPECT_EQ(chain.visible_at(EpochId(8)), nullptr);
  EXPECT_FALSE(chain.mark_deleted(EpochId(9)));
  EXPECT_EQ(chain.newest().deleted_epoch, EpochId(7));
}

// The creating transaction sees its version even at epoch 3, before the creation epoch, while
// transaction 10 must wait until epoch 5.
TEST(VersionChainTest, TransactionRule) {
  Chain chain = Chain::with_initial(1, EpochId(5), TxId(9));
  EXPECT_NE(chain.visible_to(EpochId(3), TxId(9)), nullptr);
  EXPECT_EQ(chain.visible_to(EpochId(3), TxId(10)), nullptr);
  EXPECT_NE(chain.visible_to(EpochId(5), TxId(10)), nullptr);

  // Created and then deleted by the same transaction: hidden from it at every epoch.
  EXPECT_TRUE(chain.mark_deleted(EpochId(6)));
  for (uint64_t e : {0, 5, 6, 100}) EXPECT_EQ(chain.visible_to(EpochId(e), TxId(9)), nullptr);
  // The epoch-only check ignores transactions, so epoch 5 still sees the version that transaction
  // 9 can no longer see.
  EXPECT_NE(chain.visible_at(EpochId(5)), nullptr);
}

// A chain holding only transaction 9's creation becomes empty after the discard.
TEST(VersionChainTest, DiscardRemovesOnlyTheTransactionsVersions) {
  Chain own = Chain::with_initial(1, EpochId(0), TxId(9));
  own.discard_by(TxId(9));
  EXPECT_TRUE(own.is_empty());

  Chain other = Chain::with_initial(1, EpochId(0), kNoTransaction);
  ASSERT_TRUE(other.mark_deleted(EpochId(3)));  // deleted by transaction 9
  // This version was created with no transaction, so the discard leaves it and its deletion epoch
  // in place.
  other.discard_by(TxId(9));
  ASSERT_FALSE(other.is_empty());
  EXPECT_EQ(other.newest().deleted_epoch, EpochId(3));
  EXPECT_EQ(other.visible_at(EpochId(3)), nullptr);
}

}  // namespace
}  // namespace tessarn
