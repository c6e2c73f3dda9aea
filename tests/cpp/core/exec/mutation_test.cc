#include <gtest/gtest.h>

#include <functional>

#include "core/exec/operators/create.h"
#include "core/exec/operators/delete.h"
#include "core/exec/operators/labels.h"
#include "core/exec/operators/set_property.h"
#include "rows_source.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

const LogicalType kNode = LogicalType::node();
const LogicalType kEdge = LogicalType::edge();
const LogicalType kInt = LogicalType::int64();

class MutationTest : public ::testing::Test {
 protected:
  std::shared_ptr<LpgStore> store = LpgStore::with_config();
  WriteContext ctx{store, std::nullopt, std::nullopt};

  NodeId node(std::initializer_list<std::string_view> labels = {}) {
    return store->create_node_versioned(labels, store->current_epoch(), kNoTransaction);
  }
  EdgeId edge(NodeId a, NodeId b) { return store->create_edge_versioned(a, b, "T", store->current_epoch(), kNoTransaction); }
  static Value id(NodeId n) { return I(static_cast<int64_t>(n.value)); }
  static Value id(EdgeId e) { return I(static_cast<int64_t>(e.value)); }
  std::optional<Value> prop(NodeId n, std::string_view key) { return store->node_property(n, key); }
};

TEST_F(MutationTest, CreateNodeWithoutInputRunsOncePerStream) {
  CreateNodeOperator create(ctx, nullptr, {"Person", "Person"},
                            {{"name", PropertySource::constant(S("Ann"))}, {"x", PropertySource::column(0)}}, 0,
                            {kNode});
  Rows out = drain(create);
  ASSERT_EQ(out.size(), 1u);
  NodeId first(static_cast<uint64_t>(out[0][0].as_int64()));
  std::optional<Node> read = store->get_node_at_epoch(first, store->current_epoch());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->labels, (std::vector<std::string>{"Person"}));
  EXPECT_EQ(prop(first, "name"), S("Ann"));
  EXPECT_EQ(prop(first, "x"), std::nullopt);  // column sources have no row to read without input

  create.reset();
  Rows again = drain(create);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0][0], out[0][0]);
  EXPECT_EQ(store->node_count(), 2u);
}

TEST_F(MutationTest, CreateNodePerInputRowResolvesPropertySources) {
  auto [child, watch] = source({kInt, LogicalType::string()},
                               {{{{I(1), S("a")}, {I(2), Null()}, {I(3), S("c")}}, std::vector<uint16_t>{2, 1}}});
  CreateNodeOperator create(ctx, std::move(child), {"L"},
                            {{"s", PropertySource::column(1)},
                             {"beyond", PropertySource::column(9)},
                             {"k", PropertySource::constant(I(42))}},
                            2, {kInt, LogicalType::string(), kNode});
  Rows out = drain(create);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][0], I(3));
  EXPECT_EQ(out[0][1], S("c"));
  EXPECT_EQ(out[1][1], Null());
  NodeId n0(static_cast<uint64_t>(out[0][2].as_int64()));
  NodeId n1(static_cast<uint64_t>(out[1][2].as_int64()));
  EXPECT_EQ(prop(n0, "s"), S("c"));
  EXPECT_EQ(prop(n1, "s"), Null());       // a NULL cell is stored as a NULL property
  EXPECT_EQ(prop(n0, "beyond"), Null());  // a column beyond the input gives NULL
  EXPECT_EQ(prop(n1, "k"), I(42));
  EXPECT_EQ(store->nodes_by_label("L").size(), 2u);
}

TEST_F(MutationTest, CreationsAreStampedWithTheQueryTransactionAndEpoch) {
  WriteContext in_tx{store, TxId(7), EpochId(3)};
  CreateNodeOperator create(in_tx, nullptr, {}, {}, 0, {kNode});
  Rows out = drain(create);
  ASSERT_EQ(out.size(), 1u);
  NodeId n(static_cast<uint64_t>(out[0][0].as_int64()));
  EXPECT_TRUE(store->node_visible_to(n, EpochId(0), TxId(7)));  // its own transaction sees it
  EXPECT_FALSE(store->node_visible_at(n, EpochId(2)));
  EXPECT_TRUE(store->node_visible_at(n, EpochId(3)));

  auto [child, watch] = source({kNode}, {{{{id(n)}}, std::nullopt}});
  CreateEdgeOperator edge_op(in_tx, std::move(child), 0, 0, "SELF", {}, 1, {kNode, kEdge});
  Rows edges = drain(edge_op);
  ASSERT_EQ(edges.size(), 1u);
  EdgeId e(static_cast<uint64_t>(edges[0][1].as_int64()));
  EXPECT_TRUE(store->edge_visible_to(e, EpochId(0), TxId(7)));
  EXPECT_FALSE(store->edge_visible_at(e, EpochId(2)));
}

TEST_F(MutationTest, CreateEdgeLinksTheRowsNodesAndKeepsTheRow) {
  NodeId a = node(), b = node(), c = node();
  auto [child, watch] = source({kNode, kNode, kInt}, {{{{id(a), id(b), I(5)}, {id(b), id(c), I(6)}}, std::nullopt}});
  CreateEdgeOperator create(ctx, std::move(child), 0, 1, "KNOWS",
                            {{"w", PropertySource::column(2)}, {"tag", PropertySource::constant(S("t"))}}, 3,
                            {kNode, kNode, kInt, kEdge});
  Rows out = drain(create);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ((Row{out[1][0], out[1][1], out[1][2]}), (Row{id(b), id(c), I(6)}));
  EdgeId e1(static_cast<uint64_t>(out[1][3].as_int64()));
  std::optional<Edge> read = store->get_edge_at_epoch(e1, store->current_epoch());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->src, b);
  EXPECT_EQ(read->dst, c);
  EXPECT_EQ(read->edge_type, "KNOWS");
  EXPECT_EQ(store->edge_property(e1, "w"), I(6));
  EXPECT_EQ(store->edge_property(e1, "tag"), S("t"));

  // Without an output column the rows pass on as they came.
  auto [child2, watch2] = source({kNode, kNode}, {{{{id(a), id(c)}}, std::nullopt}});
  CreateEdgeOperator plain(ctx, std::move(child2), 0, 1, "KNOWS", {}, std::nullopt, {kNode, kNode});
  EXPECT_EQ(drain(plain), (Rows{{id(a), id(c)}}));
  EXPECT_EQ(store->edge_count(), 3u);
}

TEST_F(MutationTest, DeleteNodeCountsPerChunkAndDetachRemovesEdges) {
  NodeId a = node(), b = node(), c = node();
  EdgeId ab = edge(a, b);
  EdgeId cb = edge(c, b);
  // Chunk 1 deletes a twice (counts once); chunk 2 deletes c; chunk 3 has no live rows.
  auto [child, watch] = source({kNode}, {{{{id(a)}, {id(a)}}, std::nullopt},
                                         {{{id(b)}, {id(c)}}, std::vector<uint16_t>{1}},
                                         {{{id(b)}}, std::vector<uint16_t>{}}});
  DeleteNodeOperator del(ctx, std::move(child), 0, /*detach=*/true, {kInt});
  EXPECT_EQ(drain(del), (Rows{{I(1)}, {I(1)}, {I(0)}}));
  EXPECT_FALSE(store->node_visible_at(a, store->current_epoch()));
  EXPECT_FALSE(store->edge_visible_at(ab, store->current_epoch()));
  EXPECT_FALSE(store->edge_visible_at(cb, store->current_epoch()));
  EXPECT_TRUE(store->node_visible_at(b, store->current_epoch()));

  // Without detach the node goes and its edges stay.
  NodeId d = node();
  EdgeId db = edge(d, b);
  auto [child2, watch2] = source({kNode}, {{{{id(d)}}, std::nullopt}});
  DeleteNodeOperator keep_edges(ctx, std::move(child2), 0, /*detach=*/false, {kInt});
  EXPECT_EQ(drain(keep_edges), (Rows{{I(1)}}));
  EXPECT_TRUE(store->edge_visible_at(db, store->current_epoch()));
}

TEST_F(MutationTest, DeleteEdgeCountsVisibleEdgesOnly) {
  NodeId a = node(), b = node();
  EdgeId e = edge(a, b);
  auto [child, watch] = source({kEdge}, {{{{id(e)}, {id(e)}, {I(999)}}, std::nullopt}});
  DeleteEdgeOperator del(ctx, std::move(child), 0, {kInt});
  EXPECT_EQ(drain(del), (Rows{{I(1)}}));
  EXPECT_TRUE(store->edges_from(a, Direction::Outgoing).empty());
}

TEST_F(MutationTest, DeletionsHappenAtTheViewingEpoch) {
  NodeId a = node();
  WriteContext later{store, std::nullopt, EpochId(5)};
  auto [child, watch] = source({kNode}, {{{{id(a)}}, std::nullopt}});
  DeleteNodeOperator del(later, std::move(child), 0, false, {kInt});
  EXPECT_EQ(drain(del), (Rows{{I(1)}}));
  EXPECT_TRUE(store->node_visible_at(a, EpochId(4)));
  EXPECT_FALSE(store->node_visible_at(a, EpochId(5)));
}

TEST_F(MutationTest, LabelChangesCountOnlyRealChanges) {
  NodeId a = node({"A"}), b = node({"A"});
  auto [child, watch] = source({kNode}, {{{{id(a)}, {id(b)}}, std::nullopt}});
  AddLabelOperator add(ctx, std::move(child), 0, {"A", "B"}, {kInt});
  EXPECT_EQ(drain(add), (Rows{{I(2)}}));
  EXPECT_EQ(store->nodes_by_label("B").size(), 2u);

  auto [child2, watch2] = source({kNode}, {{{{id(a)}, {id(b)}, {I(999)}}, std::nullopt}});
  RemoveLabelOperator remove(ctx, std::move(child2), 0, {"B", "C"}, {kInt});
  EXPECT_EQ(drain(remove), (Rows{{I(2)}}));  // C was never there; node 999 does not exist
  EXPECT_TRUE(store->nodes_by_label("B").empty());
}

TEST_F(MutationTest, SetPropertyLeavesTheRowsUnchanged) {
  NodeId a = node(), b = node();
  EdgeId e = edge(a, b);
  auto [child, watch] = source({kNode, LogicalType::any()},
                               {{{{id(a), S("x")}, {id(b), Value::list({I(1)})}}, std::vector<uint16_t>{1, 0}}});
  SetPropertyOperator set(ctx, std::move(child), 0,
                          {{"v", PropertySource::column(1)}, {"k", PropertySource::constant(I(1))}}, false,
                          {kNode, LogicalType::any()});
  EXPECT_EQ(drain(set), (Rows{{id(b), Value::list({I(1)})}, {id(a), S("x")}}));
  EXPECT_EQ(prop(a, "v"), S("x"));
  EXPECT_EQ(prop(b, "v"), Value::list({I(1)}));
  EXPECT_EQ(prop(b, "k"), I(1));

  auto [child2, watch2] = source({kEdge}, {{{{id(e)}}, std::nullopt}});
  SetPropertyOperator set_edge(ctx, std::move(child2), 0, {{"w", PropertySource::constant(F(0.5))}}, true, {kEdge});
  EXPECT_EQ(drain(set_edge), (Rows{{id(e)}}));
  EXPECT_EQ(store->edge_property(e, "w"), F(0.5));
  EXPECT_EQ(prop(NodeId(e.value), "w"), std::nullopt);  // not written as a node property
}

// Each operator reading an identifier from a bad cell, with the exact error it must report.
TEST_F(MutationTest, IdentifierErrors) {
  using Make = std::function<OperatorPtr(OperatorPtr)>;
  struct Case {
    const char* what;
    Make make;
    Row row;
    OperatorError::Kind kind;
    std::string message;  // ColumnNotFound message, or "expected|found"
  };
  WriteContext c = ctx;
  const Case cases[] = {
      {"delete node, column beyond",
       [c](OperatorPtr in) { return std::make_unique<DeleteNodeOperator>(c, std::move(in), 3, true, std::vector{kInt}); },
       {I(0)}, OperatorError::Kind::ColumnNotFound, "node column 3"},
      {"delete node, NULL",
       [c](OperatorPtr in) { return std::make_unique<DeleteNodeOperator>(c, std::move(in), 0, true, std::vector{kInt}); },
       {Null()}, OperatorError::Kind::TypeMismatch, "Int64 (node ID)|Null"},
      {"delete edge, string",
       [c](OperatorPtr in) { return std::make_unique<DeleteEdgeOperator>(c, std::move(in), 0, std::vector{kInt}); },
       {S("x")}, OperatorError::Kind::TypeMismatch, "Int64 (edge ID)|String(\"x\")"},
      {"delete edge, column beyond",
       [c](OperatorPtr in) { return std::make_unique<DeleteEdgeOperator>(c, std::move(in), 1, std::vector{kInt}); },
       {I(0)}, OperatorError::Kind::ColumnNotFound, "edge column 1"},
      {"set property, float",
       [c](OperatorPtr in) {
         return std::make_unique<SetPropertyOperator>(c, std::move(in), 0, std::vector<PropertyAssignment>{}, false,
                                                      std::vector{kNode});
       },
       {F(1.5)}, OperatorError::Kind::TypeMismatch, "Int64 (entity ID)|Float64(1.5)"},
      {"set property, column beyond",
       [c](OperatorPtr in) {
         return std::make_unique<SetPropertyOperator>(c, std::move(in), 4, std::vector<PropertyAssignment>{}, true,
                                                      std::vector{kNode});
       },
       {I(0)}, OperatorError::Kind::ColumnNotFound, "entity column 4"},
      {"create edge, from beyond",
       [c](OperatorPtr in) {
         return std::make_unique<CreateEdgeOperator>(c, std::move(in), 2, 0, "T", std::vector<PropertyAssignment>{},
                                                     std::nullopt, std::vector{kNode});
       },
       {I(0)}, OperatorError::Kind::ColumnNotFound, "from column 2"},
      {"create edge, to beyond",
       [c](OperatorPtr in) {
         return std::make_unique<CreateEdgeOperator>(c, std::move(in), 0, 5, "T", std::vector<PropertyAssignment>{},
                                                     std::nullopt, std::vector{kNode});
       },
       {I(0)}, OperatorError::Kind::ColumnNotFound, "to column 5"},
      {"create edge, to NULL",
       [c](OperatorPtr in) {
         return std::make_unique<CreateEdgeOperator>(c, std::move(in), 0, 0, "T", std::vector<PropertyAssignment>{},
                                                     std::nullopt, std::vector{kNode});
       },
       {Null()}, OperatorError::Kind::TypeMismatch, "Int64 (node ID)|Null"},
      {"add label, bool",
       [c](OperatorPtr in) {
         return std::make_unique<AddLabelOperator>(c, std::move(in), 0, std::vector<std::string>{"A"}, std::vector{kInt});
       },
       {B(true)}, OperatorError::Kind::TypeMismatch, "Int64 (node ID)|Bool(true)"},
      {"remove label, column beyond",
       [c](OperatorPtr in) {
         return std::make_unique<RemoveLabelOperator>(c, std::move(in), 2, std::vector<std::string>{"A"},
                                                      std::vector{kInt});
       },
       {I(0)}, OperatorError::Kind::ColumnNotFound, "node column 2"},
  };
  for (const Case& tc : cases) {
    auto [child, watch] = source({LogicalType::any()}, {{{tc.row}, std::nullopt}});
    OperatorPtr op = tc.make(std::move(child));
    OperatorResult r = op->next();
    ASSERT_TRUE(r.is_error()) << tc.what;
    EXPECT_EQ(r.error().kind, tc.kind) << tc.what;
    std::string got = tc.kind == OperatorError::Kind::ColumnNotFound ? r.error().message
                                                                      : r.error().expected + "|" + r.error().found;
    EXPECT_EQ(got, tc.message) << tc.what;
  }
}

TEST_F(MutationTest, AnErrorMidChunkKeepsEarlierChangesAndChildErrorsPassThrough) {
  NodeId a = node(), b = node();
  auto [child, watch] = source({LogicalType::any()}, {{{{id(a)}, {S("bad")}, {id(b)}}, std::nullopt}});
  DeleteNodeOperator del(ctx, std::move(child), 0, false, {kInt});
  EXPECT_TRUE(del.next().is_error());
  EXPECT_FALSE(store->node_visible_at(a, store->current_epoch()));
  EXPECT_TRUE(store->node_visible_at(b, store->current_epoch()));

  auto [child2, watch2] = source({kNode}, {});
  watch2->fail_at(0, OperatorError::execution("upstream"));
  AddLabelOperator add(ctx, std::move(child2), 0, {"A"}, {kInt});
  OperatorResult r = add.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().message, "upstream");
  EXPECT_TRUE(add.next().is_end());
  add.reset();
  EXPECT_EQ(watch2->resets(), 1);
}

}  // namespace
}  // namespace tessarn
