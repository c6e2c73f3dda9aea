#include "engine/transaction_manager.h"

#include <gtest/gtest.h>

namespace tessarn {
namespace {

std::string invalid_state_text(const Error& e) {
  const TransactionError* t = e.transaction_error();
  return t && t->kind == TransactionError::Kind::InvalidState ? t->text : "(not invalid state) " + e.render();
}

TEST(TransactionManagerTest, IdsEpochsAndStates) {
  TransactionManager tm;
  TxId first = tm.begin();
  TxId second = tm.begin();
  EXPECT_EQ(first, TxId(2));
  EXPECT_EQ(second, TxId(3));
  EXPECT_EQ(tm.current_epoch(), EpochId(0));
  EXPECT_EQ(tm.start_epoch(first), EpochId(0));
  EXPECT_EQ(tm.start_epoch(TxId(99)), std::nullopt);

  Result<EpochId> committed = tm.commit(first);
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(*committed, EpochId(1));
  EXPECT_EQ(tm.current_epoch(), EpochId(1));
  EXPECT_EQ(tm.state(first), TxState::Committed);
  // A transaction begun after the commit starts at the new epoch.
  EXPECT_EQ(tm.start_epoch(tm.begin()), EpochId(1));

  ASSERT_TRUE(tm.abort(second).ok());
  EXPECT_EQ(tm.state(second), TxState::Aborted);
  EXPECT_EQ(tm.current_epoch(), EpochId(1));  // aborting does not advance the epoch
}

// The failure text of a commit or abort (empty when it succeeded).
template <typename T>
std::string failure(const Result<T>& r) {
  return r.ok() ? "" : invalid_state_text(r.error());
}

TEST(TransactionManagerTest, InvalidStateMessages) {
  TransactionManager tm;
  TxId committed = tm.begin();
  ASSERT_TRUE(tm.commit(committed).ok());
  TxId aborted = tm.begin();
  ASSERT_TRUE(tm.abort(aborted).ok());

  EXPECT_EQ(failure(tm.commit(TxId(77))), "Transaction not found");
  EXPECT_EQ(failure(tm.abort(TxId(77))), "Transaction not found");
  EXPECT_EQ(failure(tm.commit(committed)), "Transaction is not active");
  EXPECT_EQ(failure(tm.abort(committed)), "Transaction is not active");
  EXPECT_EQ(failure(tm.commit(aborted)), "Transaction is not active");
  EXPECT_EQ(failure(tm.abort(aborted)), "Transaction is not active");
}

TEST(TransactionManagerTest, RecordedWritesConflict) {
  TransactionManager tm;
  TxId a = tm.begin();
  TxId b = tm.begin();
  tm.record_write(a, EntityId::node(NodeId(5)));
  tm.record_write(b, EntityId::node(NodeId(5)));
  tm.record_write(b, EntityId::edge(EdgeId(1)));
  ASSERT_TRUE(tm.commit(a).ok());

  Result<EpochId> second = tm.commit(b);
  ASSERT_FALSE(second.ok());
  const TransactionError* e = second.error().transaction_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, TransactionError::Kind::WriteConflict);
  EXPECT_EQ(e->render(), "Write conflict: Write-write conflict on entity Node(NodeId(5))");
  // A failed commit leaves the transaction active and the epoch unchanged.
  EXPECT_EQ(tm.state(b), TxState::Active);
  EXPECT_EQ(tm.current_epoch(), EpochId(1));

  // Disjoint write sets commit; a finished transaction records nothing more.
  TxId c = tm.begin();
  tm.record_write(c, EntityId::edge(EdgeId(2)));
  EXPECT_TRUE(tm.commit(c).ok());
  tm.record_write(c, EntityId::node(NodeId(5)));
  TxId d = tm.begin();
  tm.record_write(d, EntityId::edge(EdgeId(3)));
  EXPECT_TRUE(tm.commit(d).ok());
}

}  // namespace
}  // namespace tessarn
