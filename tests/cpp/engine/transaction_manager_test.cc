#include "engine/transaction_manager.h"

#include <functional>
#include <optional>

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

// First committer wins, and only against commits made after the committing transaction began: a
// transaction that began after another committed builds on its changes and does not conflict.
// Direct changes count as committed single-change transactions.
TEST(TransactionManagerTest, ConflictsOnlyWithCommitsAfterTheStart) {
  const std::vector<EntityId> five{EntityId::node(NodeId(5))};
  const std::vector<EntityId> other{EntityId::node(NodeId(6)), EntityId::edge(EdgeId(5))};
  // Many writes, repeats included, against small records (compared through a set of its own).
  std::vector<EntityId> many, many_with_five;
  for (uint64_t i = 10; i < 60; ++i) many.push_back(EntityId::node(NodeId(i % 30 + 10)));
  many_with_five = many;
  many_with_five.insert(many_with_five.begin() + 20, EntityId::node(NodeId(5)));
  struct Case {
    const char* what;
    // Runs the scenario on a fresh manager and returns the outcome of the last commit.
    std::function<Result<EpochId>(TransactionManager&)> run;
    bool conflicts;
  };
  const Case cases[] = {
      {"both open, same node",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin();
         EXPECT_TRUE(tm.commit(a, five).ok());
         return tm.commit(b, five);
       },
       true},
      {"began after the other committed",
       [&](TransactionManager& tm) {
         TxId a = tm.begin();
         TxId keep_open = tm.begin();  // an older transaction keeps a's record alive
         EXPECT_TRUE(tm.commit(a, five).ok());
         TxId b = tm.begin();
         Result<EpochId> r = tm.commit(b, five);
         EXPECT_TRUE(tm.abort(keep_open).ok());
         return r;
       },
       false},
      {"disjoint write sets",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin();
         EXPECT_TRUE(tm.commit(a, five).ok());
         return tm.commit(b, other);
       },
       false},
      {"a long write list, one entry the other's",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin(), c = tm.begin();
         EXPECT_TRUE(tm.commit(a, other).ok());
         EXPECT_TRUE(tm.commit(b, five).ok());
         return tm.commit(c, many_with_five);
       },
       true},
      {"a long write list, none the other's",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin(), c = tm.begin();
         EXPECT_TRUE(tm.commit(a, other).ok());
         EXPECT_TRUE(tm.commit(b, five).ok());
         return tm.commit(c, many);
       },
       false},
      {"a node and an edge with the same number differ",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin();
         EXPECT_TRUE(tm.commit(a, std::vector<EntityId>{EntityId::edge(EdgeId(5))}).ok());
         return tm.commit(b, five);
       },
       false},
      {"direct change while open",
       [&](TransactionManager& tm) {
         TxId a = tm.begin();
         tm.commit_direct(five, [](EpochId) { return true; });
         return tm.commit(a, five);
       },
       true},
      {"direct change before the start",
       [&](TransactionManager& tm) {
         TxId keep_open = tm.begin();
         tm.commit_direct(five, [](EpochId) { return true; });
         TxId a = tm.begin();
         Result<EpochId> r = tm.commit(a, five);
         EXPECT_TRUE(tm.abort(keep_open).ok());
         return r;
       },
       false},
      {"recorded write against a committed one",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin();
         tm.record_write(b, EntityId::node(NodeId(5)));
         EXPECT_TRUE(tm.commit(a, five).ok());
         return tm.commit(b);
       },
       true},
      {"the aborted one does not count",
       [&](TransactionManager& tm) {
         TxId a = tm.begin(), b = tm.begin();
         EXPECT_TRUE(tm.abort(a).ok());
         return tm.commit(b, five);
       },
       false},
  };
  for (const Case& c : cases) {
    TransactionManager tm;
    Result<EpochId> last = c.run(tm);
    ASSERT_EQ(!last.ok(), c.conflicts) << c.what;
    if (c.conflicts) {
      EXPECT_EQ(last.error().transaction_error()->text, "Write-write conflict on entity Node(NodeId(5))") << c.what;
    } else {
      EXPECT_EQ(*last, tm.current_epoch()) << c.what;
    }
  }
}

// Finished transactions leave the tables: the active set empties, and outcomes are remembered for
// a bounded number of later transactions only. The messages still tell a finished id from one
// never handed out.
TEST(TransactionManagerTest, FinishedTransactionsAreForgotten) {
  TransactionManager tm;
  const TxId first = tm.begin();
  EXPECT_EQ(first, TxId(2));  // TxId 1 stamps changes made outside transactions
  EXPECT_EQ(*tm.commit(first), EpochId(1));
  TxId last = first;
  for (int i = 0; i < 200; ++i) {
    last = tm.begin();
    EXPECT_EQ(tm.active_count(), 1u);
    if (i % 2) {
      ASSERT_TRUE(tm.abort(last).ok());
    } else {
      tm.record_write(last, EntityId::node(NodeId(1)));
      ASSERT_TRUE(tm.commit(last).ok());
    }
  }
  EXPECT_EQ(tm.active_count(), 0u);
  EXPECT_EQ(tm.state(last), TxState::Aborted);
  EXPECT_EQ(tm.state(first), std::nullopt);  // forgotten
  EXPECT_EQ(failure(tm.commit(first)), "Transaction is not active");
  EXPECT_EQ(failure(tm.abort(first)), "Transaction is not active");
  for (TxId never : {TxId(0), kNoTransaction, TxId(last.value + 1), TxId(1'000'000)}) {
    EXPECT_EQ(failure(tm.commit(never)), "Transaction not found") << never.value;
    EXPECT_EQ(failure(tm.abort(never)), "Transaction not found") << never.value;
  }
  EXPECT_EQ(tm.oldest_snapshot(), tm.current_epoch());  // no snapshot left in use
}

// The oldest snapshot in use is held by open transactions and reader guards alike, and moves on
// when the last holder of it goes.
TEST(TransactionManagerTest, SnapshotGuards) {
  TransactionManager tm;
  EXPECT_EQ(tm.oldest_snapshot(), EpochId(0));
  std::optional<TransactionManager::Snapshot> reader(tm.snapshot());
  EXPECT_EQ(reader->epoch(), EpochId(0));
  ASSERT_TRUE(tm.commit(tm.begin()).ok());
  TxId open = tm.begin();  // at epoch 1
  ASSERT_TRUE(tm.commit(tm.begin()).ok());
  TransactionManager::Snapshot at_two = tm.snapshot();
  EXPECT_EQ(at_two.epoch(), EpochId(2));
  EXPECT_EQ(tm.oldest_snapshot(), EpochId(0));
  {
    // A moved guard releases once.
    TransactionManager::Snapshot moved(std::move(*reader));
    reader.reset();
    EXPECT_EQ(tm.oldest_snapshot(), EpochId(0));
  }
  EXPECT_EQ(tm.oldest_snapshot(), EpochId(1));
  ASSERT_TRUE(tm.abort(open).ok());
  EXPECT_EQ(tm.oldest_snapshot(), EpochId(2));
  ASSERT_TRUE(tm.commit(tm.begin()).ok());
  EXPECT_EQ(tm.oldest_snapshot(), EpochId(2));  // at_two still reads
}

}  // namespace
}  // namespace tessarn
