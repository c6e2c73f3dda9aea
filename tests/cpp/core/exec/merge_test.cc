#include "core/exec/operators/merge.h"

#include <gtest/gtest.h>

#include "chunk_source.h"
#include "engine/transaction.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

class MergeTest : public ::testing::Test {
 protected:
  std::shared_ptr<LpgStore> store = LpgStore::with_config();
  std::shared_ptr<TransactionManager> manager = TransactionManager::create(store);
  // Each change commits at once, as a query outside a transaction does.
  std::unique_ptr<Transaction> direct = Transaction::direct(store, manager);
  WriteContext ctx{store, direct.get()};

  // Runs a merge once and returns the node it reports.
  NodeId run(MergeOperator& merge) {
    OperatorResult r = merge.next();
    EXPECT_TRUE(r.has_chunk());
    if (!r.has_chunk()) return NodeId::invalid();
    expect_invariant(r.chunk());
    EXPECT_EQ(r.chunk().count, 1u);
    EXPECT_TRUE(merge.next().is_end());
    return r.chunk().columns[0].get_node_id(0).value_or(NodeId::invalid());
  }
  std::optional<Value> prop(NodeId n, std::string_view key) {
    return store->node_property(n, key, ReadView{manager->current_epoch()});
  }
  uint64_t node_count() const { return store->node_count(manager->current_epoch()); }
};

TEST_F(MergeTest, CreatesOnceThenMatchesTheSameNode) {
  MergeOperator merge(ctx, "n", {"Person"}, {{"name", S("A")}}, {{"created", I(1)}}, {{"seen", I(1)}});
  NodeId created = run(merge);
  EXPECT_EQ(node_count(), 1u);
  EXPECT_EQ(prop(created, "name"), S("A"));
  EXPECT_EQ(prop(created, "created"), I(1));
  EXPECT_EQ(prop(created, "seen"), std::nullopt);

  merge.reset();
  EXPECT_EQ(run(merge), created);
  EXPECT_EQ(node_count(), 1u);
  EXPECT_EQ(prop(created, "seen"), I(1));
}

TEST_F(MergeTest, OnCreateOverridesAMatchProperty) {
  MergeOperator merge(ctx, "n", {"P"}, {{"name", S("A")}, {"age", I(3)}}, {{"name", S("B")}}, {});
  NodeId created = run(merge);
  EXPECT_EQ(prop(created, "name"), S("B"));
  EXPECT_EQ(prop(created, "age"), I(3));
}

TEST_F(MergeTest, WhichCandidatesMatch) {
  auto make = [&](std::initializer_list<std::string_view> labels, std::vector<std::pair<std::string, Value>> props) {
    std::vector<PropertyEntry> entries;
    for (auto& [k, v] : props) entries.push_back(PropertyEntry{k, v});
    return *direct->create_node(GraphWriter::Labels(labels.begin(), labels.size()), entries);
  };
  NodeId float_age = make({"Person"}, {{"age", F(30.0)}});
  NodeId missing_label = make({"Person"}, {{"age", I(30)}});  // lacks Employee
  NodeId deleted = make({"Person", "Employee"}, {{"age", I(30)}});
  ASSERT_TRUE(*direct->delete_node(deleted, false));
  NodeId good = make({"Employee", "Person"}, {{"age", I(30)}, {"extra", S("x")}});
  NodeId good_too = make({"Person", "Employee"}, {{"age", I(30)}});

  MergeOperator merge(ctx, "n", {"Person", "Employee"}, {{"age", I(30)}}, {}, {});
  EXPECT_EQ(run(merge), good);  // the lowest matching id, every time
  EXPECT_NE(good, good_too);
  EXPECT_EQ(node_count(), 5u - 1u);

  // 30.0 does not equal 30: the only Person carrying a float age is not a match for it.
  MergeOperator int_age(ctx, "n", {"Person"}, {{"age", I(30)}}, {}, {});
  NodeId found = run(int_age);
  EXPECT_NE(found, float_age);
  EXPECT_EQ(found, missing_label);
}

TEST_F(MergeTest, WithoutLabelsOrPropertiesMatchesTheFirstNode) {
  MergeOperator on_empty(ctx, "n", {}, {}, {}, {});
  NodeId created = run(on_empty);  // nothing to match: creates a bare node
  EXPECT_EQ(node_count(), 1u);
  const std::string_view x[] = {"X"};
  *direct->create_node(x, {});
  MergeOperator again(ctx, "n", {}, {}, {}, {});
  EXPECT_EQ(run(again), created);
  EXPECT_EQ(node_count(), 2u);
}

TEST_F(MergeTest, AMatchPropertyTheNodeLacksPreventsTheMatch) {
  const std::string_view p[] = {"P"};
  NodeId bare = *direct->create_node(p, {});
  MergeOperator merge(ctx, "n", {"P"}, {{"name", Null()}}, {}, {});
  NodeId result = run(merge);
  EXPECT_NE(result, bare);
  EXPECT_EQ(prop(result, "name"), Null());
}

TEST_F(MergeTest, WithoutAWriterNothingChanges) {
  MergeOperator merge(WriteContext{store, nullptr}, "n", {"P"}, {}, {}, {});
  OperatorResult r = merge.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().message, "This query cannot change the graph");
  EXPECT_EQ(node_count(), 0u);
  EXPECT_EQ(store->node_id_bound(), 0u);
}

// A merge in an open transaction matches what that transaction sees: its own uncommitted node, not
// another transaction's, and not a node it deleted itself.
TEST_F(MergeTest, MatchesFollowTheTransactionsView) {
  auto first = Transaction::begin(store, manager);
  auto second = Transaction::begin(store, manager);
  MergeOperator in_first(WriteContext{store, first.get()}, "n", {"P"}, {{"k", I(1)}}, {}, {{"seen", I(1)}});
  NodeId mine = run(in_first);
  EXPECT_EQ(node_count(), 0u);  // not committed
  in_first.reset();
  EXPECT_EQ(run(in_first), mine);
  EXPECT_EQ(store->node_property(mine, "seen", first->view()), I(1));

  MergeOperator in_second(WriteContext{store, second.get()}, "n", {"P"}, {{"k", I(1)}}, {}, {});
  NodeId theirs = run(in_second);
  EXPECT_NE(theirs, mine);

  ASSERT_TRUE(*first->delete_node(mine, false));
  in_first.reset();
  NodeId again = run(in_first);
  EXPECT_NE(again, mine);
  EXPECT_NE(again, theirs);
  ASSERT_TRUE(first->commit().ok());
  ASSERT_TRUE(second->rollback().ok());
  EXPECT_EQ(node_count(), 1u);
  EXPECT_TRUE(store->node_visible_at(again, manager->current_epoch()));
}

// ON MATCH refused because another open transaction holds an uncommitted change of the same value:
// the merge must fail (or create), not search again for the same node forever.
TEST_F(MergeTest, OnMatchConflictingWithAnOpenTransactionEnds) {
  const std::string_view p[] = {"P"};
  NodeId n = *direct->create_node(p, {});
  auto other = Transaction::begin(store, manager);
  ASSERT_TRUE(other->set_node_property(n, "seen", I(2)).ok());
  MergeOperator merge(ctx, "n", {"P"}, {}, {}, {{"seen", I(1)}});
  OperatorResult r = merge.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().message,
            "Transaction error: Write conflict: Write-write conflict on entity Node(NodeId(" + std::to_string(n.value) + "))");
}

}  // namespace
}  // namespace tessarn
