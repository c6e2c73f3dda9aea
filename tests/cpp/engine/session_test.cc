/*
 * Tests Session over an in-memory database: explicit begin, commit and rollback with their state
 * errors; queries outside a transaction, which commit on their own and advance the shared
 * manager's epoch only when they write; isolation of an open transaction's inserts from other
 * sessions; and query parameters. Each test checks epochs, transaction states and visibility by
 * reading the database's store and transaction manager directly.
 */
#include "engine/session.h"

#include <gtest/gtest.h>

#include "engine/database.h"

namespace tessarn {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<TessarnDB> db = *TessarnDB::with_config(Config::in_memory());
  // Each call builds a new session over the same store and manager with no transaction open, so
  // its queries run outside any transaction another session holds.
  Session session() { return Session(db->store(), db->tx_manager()); }

  // The id of the single node a one-row INSERT returned.
  static NodeId inserted(const Result<QueryResult>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().render());
    // Reads the first column of the first row as the new node's id; at() throws if the insert
    // returned no row, after the EXPECT above has recorded the failure.
    return NodeId(static_cast<uint64_t>(r->rows.at(0).at(0).as_int64()));
  }
};

std::string transaction_text(const Error& e) {
  const TransactionError* t = e.transaction_error();
  // Falls back to the full rendered error with a marker, so a mismatch shows which kind of error
  // came back.
  return t ? t->render() : "(not a transaction error) " + e.render();
}

TEST_F(SessionTest, QueriesWithoutTransactionUseTheManagersEpoch) {
  Session s = session();
  ASSERT_TRUE(s.begin_transaction().ok());
  ASSERT_TRUE(s.commit().ok());
  const EpochId before = db->tx_manager()->current_epoch();
  // Committing the empty transaction still took an epoch, moving it from 0 to 1.
  EXPECT_EQ(before, EpochId(1));
  NodeId id = inserted(session().execute("INSERT (a:Person {v: 1})"));
  // The query ran in a transaction of its own, committed at the next epoch.
  const EpochId after = db->tx_manager()->current_epoch();
  EXPECT_EQ(after, EpochId(2));
  const LpgStore& store = *db->store();
  EXPECT_FALSE(store.get_node_at_epoch(id, before).has_value());
  EXPECT_TRUE(store.get_node_at_epoch(id, after).has_value());
  // A transaction id this test never began still sees the committed node.
  EXPECT_TRUE(store.get_node_versioned(id, after, TxId(99)).has_value());
  EXPECT_EQ(db->tx_manager()->active_count(), 0u);
  // Reads without a transaction see it, property included.
  Result<QueryResult> read = session().execute("MATCH (n) RETURN n.v");
  ASSERT_TRUE(read.ok()) << read.error().render();
  EXPECT_EQ(read->rows, (std::vector<std::vector<Value>>{{Value::integer(1)}}));
  // A reading query takes no epoch.
  EXPECT_EQ(db->tx_manager()->current_epoch(), after);
}

TEST_F(SessionTest, TransactionStateErrors) {
  Session s = session();
  Result<EpochId> commit = s.commit();
  ASSERT_FALSE(commit.ok());
  // Commit and rollback both refuse with the same state error when nothing is open.
  EXPECT_EQ(transaction_text(commit.error()), "Invalid transaction state: No active transaction");
  Status rollback = s.rollback();
  ASSERT_FALSE(rollback.ok());
  EXPECT_EQ(transaction_text(rollback.error()), "Invalid transaction state: No active transaction");

  ASSERT_TRUE(s.begin_transaction().ok());
  Status again = s.begin_transaction();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(transaction_text(again.error()), "Invalid transaction state: Transaction already active");
  ASSERT_TRUE(s.commit().ok());
  // A successful commit clears the session's transaction, so another begin would be accepted.
  EXPECT_FALSE(s.current_tx().has_value());
}

TEST_F(SessionTest, RollbackRemovesWhatTheTransactionCreated) {
  Session s = session();
  ASSERT_TRUE(s.begin_transaction().ok());
  NodeId created = inserted(s.execute("INSERT (a:Temp)"));
  Result<QueryResult> inside = s.execute("MATCH (n:Temp) RETURN n");
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->rows.size(), 1u);

  // Not seen outside the transaction.
  Result<QueryResult> outside = session().execute("MATCH (n:Temp) RETURN n");
  ASSERT_TRUE(outside.ok());
  EXPECT_TRUE(outside->rows.empty());

  ASSERT_TRUE(s.rollback().ok());
  EXPECT_FALSE(s.current_tx().has_value());
  // Epoch 5 lies past every commit here, so the node is absent because the rollback removed it,
  // not because of the epoch.
  EXPECT_FALSE(db->store()->get_node_versioned(created, EpochId(5), TxId(2)).has_value());
  // s began the first transaction of this database, which gets TxId(2), so this checks the
  // rolled-back transaction itself.
  EXPECT_EQ(db->tx_manager()->state(TxId(2)), TxState::Aborted);
  // Gone from the label index too, and the rollback took no epoch.
  EXPECT_TRUE(db->store()->nodes_by_label("Temp").empty());
  EXPECT_EQ(db->tx_manager()->current_epoch(), EpochId(0));
  EXPECT_EQ(db->tx_manager()->active_count(), 0u);
}

TEST_F(SessionTest, ParametersGoThroughTheProcessor) {
  *db->create_node_with_props(std::vector<std::string_view>{"P"}, std::vector<PropertyEntry>{{"age", Value::integer(40)}});
  *db->create_node_with_props(std::vector<std::string_view>{"P"}, std::vector<PropertyEntry>{{"age", Value::integer(20)}});
  // The unused extra parameter is accepted; only $min, which the query names, must be present.
  ParamMap params{{"min", Value::integer(30)}, {"extra", Value::null()}};
  Result<QueryResult> r = session().execute_with_params("MATCH (n:P) WHERE n.age > $min RETURN n.age", params);
  ASSERT_TRUE(r.ok()) << r.error().render();
  // Only the node aged 40 passes the filter against 30.
  EXPECT_EQ(r->rows, (std::vector<std::vector<Value>>{{Value::integer(40)}}));

  // An empty map fails with the same semantic error as a query given no map at all.
  Result<QueryResult> missing = session().execute_with_params("MATCH (n:P) WHERE n.age > $min RETURN n", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().render(), "Query error: semantic error: Missing parameter: $min");
  // Without a map every parameter is missing.
  Result<QueryResult> none = session().execute("MATCH (n:P) WHERE n.age > $min RETURN n");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().render(), "Query error: semantic error: Missing parameter: $min");
}

}  // namespace
}  // namespace tessarn
