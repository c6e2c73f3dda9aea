#include "core/exec/operators/merge.h"

#include <gtest/gtest.h>

#include "rows_source.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

class MergeTest : public ::testing::Test {
 protected:
  std::shared_ptr<LpgStore> store = LpgStore::with_config();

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
  std::optional<Value> prop(NodeId n, std::string_view key) { return store->node_property(n, key); }
};

TEST_F(MergeTest, CreatesOnceThenMatchesTheSameNode) {
  MergeOperator merge(store, "n", {"Person"}, {{"name", S("A")}}, {{"created", I(1)}}, {{"seen", I(1)}});
  NodeId created = run(merge);
  EXPECT_EQ(store->node_count(), 1u);
  EXPECT_EQ(prop(created, "name"), S("A"));
  EXPECT_EQ(prop(created, "created"), I(1));
  EXPECT_EQ(prop(created, "seen"), std::nullopt);

  merge.reset();
  EXPECT_EQ(run(merge), created);
  EXPECT_EQ(store->node_count(), 1u);
  EXPECT_EQ(prop(created, "seen"), I(1));
}

TEST_F(MergeTest, OnCreateOverridesAMatchProperty) {
  MergeOperator merge(store, "n", {"P"}, {{"name", S("A")}, {"age", I(3)}}, {{"name", S("B")}}, {});
  NodeId created = run(merge);
  EXPECT_EQ(prop(created, "name"), S("B"));
  EXPECT_EQ(prop(created, "age"), I(3));
}

TEST_F(MergeTest, WhichCandidatesMatch) {
  auto make = [&](std::initializer_list<std::string_view> labels, std::vector<std::pair<std::string, Value>> props) {
    NodeId n = store->create_node_versioned(labels, store->current_epoch(), kNoTransaction);
    for (auto& [k, v] : props) store->set_node_property(n, k, v);
    return n;
  };
  NodeId float_age = make({"Person"}, {{"age", F(30.0)}});
  NodeId missing_label = make({"Person"}, {{"age", I(30)}});  // lacks Employee
  NodeId deleted = make({"Person", "Employee"}, {{"age", I(30)}});
  store->delete_node_at_epoch(deleted, store->current_epoch());
  NodeId good = make({"Employee", "Person"}, {{"age", I(30)}, {"extra", S("x")}});
  NodeId good_too = make({"Person", "Employee"}, {{"age", I(30)}});

  MergeOperator merge(store, "n", {"Person", "Employee"}, {{"age", I(30)}}, {}, {});
  EXPECT_EQ(run(merge), good);  // the lowest matching id, every time
  EXPECT_NE(good, good_too);
  EXPECT_EQ(store->node_count(), 5u - 1u);

  // 30.0 does not equal 30: the only Person carrying a float age is not a match for it.
  MergeOperator int_age(store, "n", {"Person"}, {{"age", I(30)}}, {}, {});
  NodeId found = run(int_age);
  EXPECT_NE(found, float_age);
  EXPECT_EQ(found, missing_label);
}

TEST_F(MergeTest, WithoutLabelsOrPropertiesMatchesTheFirstNode) {
  MergeOperator on_empty(store, "n", {}, {}, {}, {});
  NodeId created = run(on_empty);  // nothing to match: creates a bare node
  EXPECT_EQ(store->node_count(), 1u);
  store->create_node_versioned({"X"}, store->current_epoch(), kNoTransaction);
  MergeOperator again(store, "n", {}, {}, {}, {});
  EXPECT_EQ(run(again), created);
  EXPECT_EQ(store->node_count(), 2u);
}

TEST_F(MergeTest, AMatchPropertyTheNodeLacksPreventsTheMatch) {
  NodeId bare = store->create_node_versioned({"P"}, store->current_epoch(), kNoTransaction);
  MergeOperator merge(store, "n", {"P"}, {{"name", Null()}}, {}, {});
  NodeId result = run(merge);
  EXPECT_NE(result, bare);
  EXPECT_EQ(prop(result, "name"), Null());
}

}  // namespace
}  // namespace tessarn
