/*
 * Tests the write operators against an LpgStore through a WriteContext: node and edge creation,
 * node and edge deletion, property setting, and label adding and removal. Each operator pulls
 * chunks from a scripted child, reads node or edge ids from an input column as Int64 cells, and
 * writes through the context's transaction. The fixture's direct transaction makes each operator's
 * writes committed, advancing the epoch. A begun transaction keeps its writes to itself until it
 * commits. Create and set operators pass the input rows on, optionally with the new id appended;
 * delete and label operators emit count rows instead. The tests also pin the exact errors for a
 * missing writer, bad identifier cells and elements the query cannot see.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/exec/operators/create.h"
#include "core/exec/operators/delete.h"
#include "core/exec/operators/labels.h"
#include "core/exec/operators/set_property.h"
#include "chunk_source.h"
#include "engine/transaction.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

// Shorthands for the column types handed to the operators' output type lists and to the scripted
// sources.
const LogicalType kNode = LogicalType::node();
const LogicalType kEdge = LogicalType::edge();
const LogicalType kInt = LogicalType::int64();

class MutationTest : public ::testing::Test {
 protected:
  // A fresh store for each test, so node and edge ids start at 0 and the id bounds checked below
  // count only this test's elements.
  std::shared_ptr<LpgStore> store = LpgStore::with_config();
  // The manager's current epoch is what now() reports. Each test expects it to move only when a
  // commit happens.
  std::shared_ptr<TransactionManager> manager = TransactionManager::create(store);
  // Each change commits at once, as outside a transaction.
  std::unique_ptr<Transaction> direct = Transaction::direct(store, manager);
  // The default context for writes made outside any explicit transaction.
  WriteContext ctx{store, direct.get()};

  // Fixture entities, committed at epoch 0.
  NodeId node(std::initializer_list<std::string_view> labels = {}) {
    // Created straight in the store at epoch 0 with no transaction. These nodes are visible to
    // committed views and do not advance the manager's epoch, which later tests depend on when
    // they expect now() to stay 0.
    return store->create_node_versioned(labels, EpochId(0), kNoTransaction);
  }
  // Every fixture edge has type T and, like node(), is committed at epoch 0 directly in the store.
  EdgeId edge(NodeId a, NodeId b) { return store->create_edge_versioned(a, b, "T", EpochId(0), kNoTransaction); }
  // Ids travel through rows as Int64 cells holding the raw id, which is the form the operators
  // read back.
  static Value id(NodeId n) { return I(static_cast<int64_t>(n.value)); }
  static Value id(EdgeId e) { return I(static_cast<int64_t>(e.value)); }
  EpochId now() const { return manager->current_epoch(); }
  // Reads a node property as of the latest committed epoch.
  std::optional<Value> prop(NodeId n, std::string_view key) { return store->node_property(n, key, ReadView{now()}); }
};

TEST_F(MutationTest, CreateNodeWithoutInputRunsOncePerStream) {
  // Two details are tested here. The repeated Person label is stored once. With no child, the
  // operator makes one node per stream and outputs a single row whose column 0 is the new id.
  CreateNodeOperator create(ctx, nullptr, {"Person", "Person"},
                            {{"name", PropertySource::constant(S("Ann"))}, {"x", PropertySource::column(0)}}, 0,
                            {kNode});
  Rows out = drain_rows(create);
  ASSERT_EQ(out.size(), 1u);
  // The output cell is an Int64, so it is turned back into a NodeId before reading the store.
  NodeId first(static_cast<uint64_t>(out[0][0].as_int64()));
  std::optional<Node> read = store->get_node_at_epoch(first, now());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->labels, (std::vector<std::string>{"Person"}));
  EXPECT_EQ(prop(first, "name"), S("Ann"));
  EXPECT_EQ(prop(first, "x"), std::nullopt);  // column sources have no row to read without input

  // After reset the childless create runs once more and makes a second node, not a replay of the
  // first id.
  create.reset();
  Rows again = drain_rows(create);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0][0], out[0][0]);
  EXPECT_EQ(store->node_count(now()), 2u);
}

TEST_F(MutationTest, CreateNodePerInputRowResolvesPropertySources) {
  // One chunk of three rows whose selection {2, 1} makes row (3, "c") and then row (2, NULL) live,
  // in that order. Row (1, "a") is skipped.
  auto [child, watch] = source({kInt, LogicalType::string()},
                               {{{{I(1), S("a")}, {I(2), Null()}, {I(3), S("c")}}, std::vector<uint16_t>{2, 1}}});
  // Output column 2 is the new node id, appended after the two input columns. Column 9 lies beyond
  // the two-column input.
  CreateNodeOperator create(ctx, std::move(child), {"L"},
                            {{"s", PropertySource::column(1)},
                             {"beyond", PropertySource::column(9)},
                             {"k", PropertySource::constant(I(42))}},
                            2, {kInt, LogicalType::string(), kNode});
  Rows out = drain_rows(create);
  ASSERT_EQ(out.size(), 2u);
  // Output follows selection order and keeps each input row's own cells in front of the new id.
  EXPECT_EQ(out[0][0], I(3));
  EXPECT_EQ(out[0][1], S("c"));
  EXPECT_EQ(out[1][1], Null());
  NodeId n0(static_cast<uint64_t>(out[0][2].as_int64()));
  NodeId n1(static_cast<uint64_t>(out[1][2].as_int64()));
  EXPECT_EQ(prop(n0, "s"), S("c"));
  EXPECT_EQ(prop(n1, "s"), Null());       // a NULL cell is stored as a NULL property
  EXPECT_EQ(prop(n0, "beyond"), Null());  // a column beyond the input gives NULL
  EXPECT_EQ(prop(n1, "k"), I(42));
  // Only the two live rows created nodes, and both carry label L.
  EXPECT_EQ(store->nodes_by_label("L").size(), 2u);
}

// In an open transaction the creations are its own until it commits; the commit stamps them at
// one epoch.
TEST_F(MutationTest, CreationsBelongToTheQueryTransactionUntilItCommits) {
  auto tx = Transaction::begin(store, manager);
  WriteContext in_tx{store, tx.get()};
  CreateNodeOperator create(in_tx, nullptr, {"L"}, {{"k", PropertySource::constant(I(1))}}, 0, {kNode});
  Rows out = drain_rows(create);
  ASSERT_EQ(out.size(), 1u);
  NodeId n(static_cast<uint64_t>(out[0][0].as_int64()));
  // The new, still uncommitted node is fed to an edge operator in the same transaction. From and
  // to are both column 0, which gives a self-loop, with the edge id appended as output column 1.
  auto [child, watch] = source({kNode}, {{{{id(n)}}, std::nullopt}});
  CreateEdgeOperator edge_op(in_tx, std::move(child), 0, 0, "SELF", {}, 1, {kNode, kEdge});
  Rows edges = drain_rows(edge_op);
  ASSERT_EQ(edges.size(), 1u);
  EdgeId e(static_cast<uint64_t>(edges[0][1].as_int64()));

  EXPECT_TRUE(store->node_visible_to(n, tx->snapshot(), tx->id()));  // its own transaction sees them
  EXPECT_TRUE(store->edge_visible_to(e, tx->snapshot(), tx->id()));
  EXPECT_EQ(store->node_property(n, "k", tx->view()), I(1));
  // A view of everything committed still misses both the node and the edge.
  const ReadView others = ReadView::everything_committed();
  EXPECT_FALSE(store->get_node(n, others));
  EXPECT_FALSE(store->get_edge(e, others));
  // The same snapshot under a different transaction id cannot see the node either, so visibility
  // depends on the writer's id.
  EXPECT_FALSE(store->node_visible_to(n, tx->snapshot(), TxId(99)));
  // No epoch has passed yet, because nothing has been committed.
  EXPECT_EQ(now(), EpochId(0));

  Result<EpochId> committed = tx->commit();
  ASSERT_TRUE(committed.ok());
  // The commit moves the epoch from 0 to 1. Both creations become visible at 1 and stay invisible
  // at 0.
  EXPECT_EQ(*committed, EpochId(1));
  EXPECT_FALSE(store->node_visible_at(n, EpochId(0)));
  EXPECT_TRUE(store->node_visible_at(n, *committed));
  EXPECT_FALSE(store->edge_visible_at(e, EpochId(0)));
  EXPECT_TRUE(store->edge_visible_at(e, *committed));
}

// Without a writer (a read-only query) every write operator refuses, and nothing changes.
TEST_F(MutationTest, WithoutAWriterEveryWriteIsRefused) {
  NodeId a = node({"A"});
  // A self-loop on a, so the fixture holds one node and one edge, both at epoch 0.
  EdgeId e = edge(a, a);
  // A WriteContext with no transaction stands for a read-only query.
  const WriteContext none{store, nullptr};
  using Make = std::function<OperatorPtr(OperatorPtr)>;
  const std::vector<std::pair<const char*, Make>> cases = {
      {"create node",
       [&](OperatorPtr in) -> OperatorPtr {
         // Column indices and type lists differ between cases. Whatever the configuration, each
         // operator must refuse on its first next().
         return std::make_unique<CreateNodeOperator>(none, std::move(in), std::vector<std::string>{"N"},
                                                     std::vector<PropertyAssignment>{}, 2,
                                                     std::vector{kNode, kEdge, kNode});
       }},
      {"create edge",
       [&](OperatorPtr in) -> OperatorPtr {
         return std::make_unique<CreateEdgeOperator>(none, std::move(in), 0, 0, "T", std::vector<PropertyAssignment>{},
                                                     std::nullopt, std::vector{kNode, kEdge});
       }},
      {"delete node",
       [&](OperatorPtr in) -> OperatorPtr {
         return std::make_unique<DeleteNodeOperator>(none, std::move(in), 0, true, std::vector{kInt});
       }},
      {"delete edge",
       [&](OperatorPtr in) -> OperatorPtr {
         return std::make_unique<DeleteEdgeOperator>(none, std::move(in), 1, std::vector{kInt});
       }},
      {"set property",
       [&](OperatorPtr in) -> OperatorPtr {
         return std::make_unique<SetPropertyOperator>(
             none, std::move(in), 0, std::vector<PropertyAssignment>{{"p", PropertySource::constant(I(1))}}, false,
             std::vector{kNode, kEdge});
       }},
      {"add label",
       [&](OperatorPtr in) -> OperatorPtr {
         return std::make_unique<AddLabelOperator>(none, std::move(in), 0, std::vector<std::string>{"B"},
                                                   std::vector{kInt});
       }},
      {"remove label",
       [&](OperatorPtr in) -> OperatorPtr {
         return std::make_unique<RemoveLabelOperator>(none, std::move(in), 0, std::vector<std::string>{"A"},
                                                      std::vector{kInt});
       }},
  };
  for (const auto& [what, make] : cases) {
    auto [child, watch] = source({kNode, kEdge}, {{{{id(a), id(e)}}, std::nullopt}});
    // Only the first next() is called, so the refusal has to come before any row is written.
    OperatorResult r = make(std::move(child))->next();
    ASSERT_TRUE(r.is_error()) << what;
    EXPECT_EQ(r.error().message, "This query cannot change the graph") << what;
  }
  // Nothing moved. The epoch is still 0, the id bounds still cover only a and e, and a keeps its
  // label A with no property p.
  EXPECT_EQ(now(), EpochId(0));
  EXPECT_EQ(store->node_id_bound(), 1u);
  EXPECT_EQ(store->edge_id_bound(), 1u);
  EXPECT_TRUE(store->node_visible_at(a, now()));
  EXPECT_TRUE(store->edge_visible_at(e, now()));
  EXPECT_EQ(store->get_node(a, ReadView{now()})->labels, (std::vector<std::string>{"A"}));
  EXPECT_EQ(prop(a, "p"), std::nullopt);
}

TEST_F(MutationTest, CreateEdgeLinksTheRowsNodesAndKeepsTheRow) {
  NodeId a = node(), b = node(), c = node();
  // Two rows: the second links b to c and carries the weight 6 in column 2.
  auto [child, watch] = source({kNode, kNode, kInt}, {{{{id(a), id(b), I(5)}, {id(b), id(c), I(6)}}, std::nullopt}});
  // From is column 0 and to is column 1. The edge id is appended as column 3, and w is read from
  // each row's column 2.
  CreateEdgeOperator create(ctx, std::move(child), 0, 1, "KNOWS",
                            {{"w", PropertySource::column(2)}, {"tag", PropertySource::constant(S("t"))}}, 3,
                            {kNode, kNode, kInt, kEdge});
  Rows out = drain_rows(create);
  ASSERT_EQ(out.size(), 2u);
  // The input cells stay in front of the appended edge id.
  EXPECT_EQ((Row{out[1][0], out[1][1], out[1][2]}), (Row{id(b), id(c), I(6)}));
  EdgeId e1(static_cast<uint64_t>(out[1][3].as_int64()));
  std::optional<Edge> read = store->get_edge_at_epoch(e1, now());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->src, b);
  EXPECT_EQ(read->dst, c);
  EXPECT_EQ(read->edge_type, "KNOWS");
  // The second edge's w comes from its own row's column 2, not from the first row.
  EXPECT_EQ(store->edge_property(e1, "w", ReadView{now()}), I(6));
  EXPECT_EQ(store->edge_property(e1, "tag", ReadView{now()}), S("t"));

  // Without an output column the rows pass on as they came.
  auto [child2, watch2] = source({kNode, kNode}, {{{{id(a), id(c)}}, std::nullopt}});
  CreateEdgeOperator plain(ctx, std::move(child2), 0, 1, "KNOWS", {}, std::nullopt, {kNode, kNode});
  // With no output column the rows come back exactly as they came, and the edge is still created.
  EXPECT_EQ(drain_rows(plain), (Rows{{id(a), id(c)}}));
  // Three edges in all: two from the first operator and one from plain.
  EXPECT_EQ(store->edge_count(now()), 3u);
}

TEST_F(MutationTest, DeleteNodeCountsPerChunkAndDetachRemovesEdges) {
  NodeId a = node(), b = node(), c = node();
  EdgeId ab = edge(a, b);
  EdgeId cb = edge(c, b);
  // Chunk 1 deletes a twice (counts once); chunk 2 deletes c; chunk 3 has no live rows.
  auto [child, watch] = source({kNode}, {{{{id(a)}, {id(a)}}, std::nullopt},
                                         {{{id(b)}, {id(c)}}, std::vector<uint16_t>{1}},
                                         {{{id(b)}}, std::vector<uint16_t>{}}});
  // Detach lets a and c be deleted despite their edges to b. The operator outputs one Int64 count
  // row for each input chunk.
  DeleteNodeOperator del(ctx, std::move(child), 0, /*detach=*/true, {kInt});
  // Chunk 1 counts 1 because the second delete of a finds nothing left. Chunk 2 counts 1, for c
  // through selection {1}. Chunk 3 counts 0 because its selection is empty.
  EXPECT_EQ(drain_rows(del), (Rows{{I(1)}, {I(1)}, {I(0)}}));
  EXPECT_FALSE(store->node_visible_at(a, now()));
  EXPECT_FALSE(store->edge_visible_at(ab, now()));
  EXPECT_FALSE(store->edge_visible_at(cb, now()));
  // b is never live in any selection, so it survives even though both its edges are gone.
  EXPECT_TRUE(store->node_visible_at(b, now()));

}

// A detach delete removes the node and its edges in one commit: a reader sees all or none of it.
TEST_F(MutationTest, DetachDeletesTheEdgesInTheSameCommit) {
  NodeId a = node(), b = node();
  // On a: one outgoing edge, one incoming edge and one self-loop.
  EdgeId out = edge(a, b), in = edge(b, a), loop = edge(a, a);
  auto [child, watch] = source({kNode}, {{{{id(a)}}, std::nullopt}});
  DeleteNodeOperator del(ctx, std::move(child), 0, /*detach=*/true, {kInt});
  EXPECT_EQ(drain_rows(del), (Rows{{I(1)}}));
  // The whole detach delete moved the epoch once, from 0 to 1.
  ASSERT_EQ(now(), EpochId(1));
  // At epoch 0 the node and all three edges exist, and at epoch 1 none of them does, so no epoch
  // shows the node gone with edges left.
  EXPECT_TRUE(store->node_visible_at(a, EpochId(0)));
  EXPECT_FALSE(store->node_visible_at(a, EpochId(1)));
  for (EdgeId e : {out, in, loop}) {
    EXPECT_TRUE(store->edge_visible_at(e, EpochId(0))) << e.value;
    EXPECT_FALSE(store->edge_visible_at(e, EpochId(1))) << e.value;
  }
  EXPECT_TRUE(store->node_visible_at(b, EpochId(1)));
}

TEST_F(MutationTest, DeleteEdgeCountsVisibleEdgesOnly) {
  NodeId a = node(), b = node();
  EdgeId e = edge(a, b);
  // The same edge twice and an id never created. Only the first delete counts; the repeat and the
  // unknown id add nothing.
  auto [child, watch] = source({kEdge}, {{{{id(e)}, {id(e)}, {I(999)}}, std::nullopt}});
  DeleteEdgeOperator del(ctx, std::move(child), 0, {kInt});
  EXPECT_EQ(drain_rows(del), (Rows{{I(1)}}));
  // a now has no outgoing edges left.
  EXPECT_TRUE(store->edges_from(a, Direction::Outgoing).empty());
}

// A deletion in an open transaction takes effect at its commit; until then others still see the
// node with its labels.
TEST_F(MutationTest, DeletionsTakeEffectAtCommit) {
  NodeId a = node({"A"});
  auto tx = Transaction::begin(store, manager);
  auto [child, watch] = source({kNode}, {{{{id(a)}}, std::nullopt}});
  // A plain, non-detach delete inside a begun transaction.
  DeleteNodeOperator del(WriteContext{store, tx.get()}, std::move(child), 0, false, {kInt});
  EXPECT_EQ(drain_rows(del), (Rows{{I(1)}}));
  // The deleting transaction no longer sees a, while the committed view at now() still returns it
  // with its label A.
  EXPECT_FALSE(store->node_visible_to(a, tx->snapshot(), tx->id()));
  ASSERT_TRUE(store->get_node(a, ReadView{now()}));
  EXPECT_EQ(store->get_node(a, ReadView{now()})->labels, (std::vector<std::string>{"A"}));
  Result<EpochId> committed = tx->commit();
  ASSERT_TRUE(committed.ok());
  // The node stays visible at the epoch just before the commit and is gone at the commit epoch.
  EXPECT_TRUE(store->node_visible_at(a, EpochId(committed->value - 1)));
  EXPECT_FALSE(store->node_visible_at(a, *committed));
  EXPECT_TRUE(store->nodes_by_label("A").empty());  // no snapshot older than the commit: unlinked
}

TEST_F(MutationTest, LabelChangesCountOnlyRealChanges) {
  NodeId a = node({"A"}), b = node({"A"});
  auto [child, watch] = source({kNode}, {{{{id(a)}, {id(b)}}, std::nullopt}});
  // Both nodes already carry A, so only the two B additions count, giving 2.
  AddLabelOperator add(ctx, std::move(child), 0, {"A", "B"}, {kInt});
  EXPECT_EQ(drain_rows(add), (Rows{{I(2)}}));
  EXPECT_EQ(store->nodes_by_label("B").size(), 2u);

  auto [child2, watch2] = source({kNode}, {{{{id(a)}, {id(b)}}, std::nullopt}});
  RemoveLabelOperator remove(ctx, std::move(child2), 0, {"B", "C"}, {kInt});
  EXPECT_EQ(drain_rows(remove), (Rows{{I(2)}}));  // C was never there
  EXPECT_TRUE(store->nodes_by_label("B").empty());
}

TEST_F(MutationTest, SetPropertyLeavesTheRowsUnchanged) {
  NodeId a = node(), b = node();
  EdgeId e = edge(a, b);
  // Column 1 has type any so it can hold a string in one row and a list in the other. Selection
  // {1, 0} makes b's row come first.
  auto [child, watch] = source({kNode, LogicalType::any()},
                               {{{{id(a), S("x")}, {id(b), Value::list({I(1)})}}, std::vector<uint16_t>{1, 0}}});
  SetPropertyOperator set(ctx, std::move(child), 0,
                          {{"v", PropertySource::column(1)}, {"k", PropertySource::constant(I(1))}}, false,
                          {kNode, LogicalType::any()});
  // Rows pass through unchanged in selection order, and the column source gives each node its own
  // row's value.
  EXPECT_EQ(drain_rows(set), (Rows{{id(b), Value::list({I(1)})}, {id(a), S("x")}}));
  EXPECT_EQ(prop(a, "v"), S("x"));
  EXPECT_EQ(prop(b, "v"), Value::list({I(1)}));
  EXPECT_EQ(prop(b, "k"), I(1));

  auto [child2, watch2] = source({kEdge}, {{{{id(e)}}, std::nullopt}});
  // is_edge true makes column 0 an edge id, and the constant is written as an edge property.
  SetPropertyOperator set_edge(ctx, std::move(child2), 0, {{"w", PropertySource::constant(F(0.5))}}, true, {kEdge});
  EXPECT_EQ(drain_rows(set_edge), (Rows{{id(e)}}));
  EXPECT_EQ(store->edge_property(e, "w", ReadView{now()}), F(0.5));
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
  // Captured by value in each lambda, so every case builds its operator on the same store and
  // transaction.
  WriteContext c = ctx;
  // ColumnNotFound messages name the column's role and its index. TypeMismatch errors report the
  // expected Int64 id kind and the offending cell in debug form.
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
    // Each case feeds one single-column row of type any, so any column index above 0 lies beyond
    // it.
    auto [child, watch] = source({LogicalType::any()}, {{{tc.row}, std::nullopt}});
    OperatorPtr op = tc.make(std::move(child));
    OperatorResult r = op->next();
    ASSERT_TRUE(r.is_error()) << tc.what;
    EXPECT_EQ(r.error().kind, tc.kind) << tc.what;
    // For type mismatches the check joins the expected and found fields with a bar instead of
    // reading the message.
    std::string got = tc.kind == OperatorError::Kind::ColumnNotFound ? r.error().message
                                                                      : r.error().expected + "|" + r.error().found;
    EXPECT_EQ(got, tc.message) << tc.what;
  }
}

// Writes that name a node or edge the query cannot see are refused with the store's text, and
// leave nothing behind: no dangling edge, no property or label on a deleted node.
TEST_F(MutationTest, WritesToMissingOrDeletedElementsAreRefused) {
  using Make = std::function<OperatorPtr(OperatorPtr)>;
  // gone is deleted at epoch 0 directly in the store, before any query runs. live keeps live_edge
  // to linked, and linked also has gone_edge back to live until it is deleted below.
  NodeId live = node({"A"}), gone = node({"A"}), linked = node();
  EdgeId live_edge = edge(live, linked);
  EdgeId gone_edge = edge(linked, live);
  ASSERT_TRUE(store->delete_edge_at_epoch(gone_edge, EpochId(0)));
  ASSERT_TRUE(store->delete_node_at_epoch(gone, EpochId(0)));
  // uncommitted exists only inside other, which is never committed, so the fixture's direct writer
  // cannot see it.
  auto other = Transaction::begin(store, manager);
  NodeId uncommitted = *other->create_node({}, {});  // another transaction's
  struct Case {
    const char* what;
    Make make;
    Row row;
    std::string message;
  };
  WriteContext c = ctx;
  // Reads the source node from column 0 and the target from column 1.
  auto create_edge = [c](OperatorPtr in) {
    return std::make_unique<CreateEdgeOperator>(c, std::move(in), 0, 1, "T", std::vector<PropertyAssignment>{},
                                                std::nullopt, std::vector{kNode, kNode});
  };
  // set_on(true) treats column 0 as an edge id; set_on(false) treats it as a node id.
  auto set_on = [c](bool is_edge) {
    return [c, is_edge](OperatorPtr in) {
      return std::make_unique<SetPropertyOperator>(
          c, std::move(in), 0, std::vector<PropertyAssignment>{{"p", PropertySource::constant(I(1))}}, is_edge,
          std::vector{kNode, kNode});
    };
  };
  // labels(true) adds B and labels(false) removes A, both reading the node id from column 0.
  auto labels = [c](bool add) {
    return [c, add](OperatorPtr in) -> OperatorPtr {
      const std::vector<LogicalType> types{kInt};
      if (add) return std::make_unique<AddLabelOperator>(c, std::move(in), 0, std::vector<std::string>{"B"}, types);
      return std::make_unique<RemoveLabelOperator>(c, std::move(in), 0, std::vector<std::string>{"A"}, types);
    };
  };
  // When both ends are missing, the source is reported. A node with a live edge in either
  // direction refuses a delete without detach.
  const Case cases[] = {
      {"edge to a deleted target", create_edge, {id(live), id(gone)}, "Node not found: " + display(gone)},
      {"edge from a never-created source", create_edge, {I(999), id(live)}, "Node not found: 999"},
      {"both ends missing names the source", create_edge, {I(998), I(999)}, "Node not found: 998"},
      {"edge to another transaction's node", create_edge, {id(live), id(uncommitted)},
       "Node not found: " + display(uncommitted)},
      {"property on a deleted node", set_on(false), {id(gone), I(0)}, "Node not found: " + display(gone)},
      {"property on a deleted edge", set_on(true), {id(gone_edge), I(0)}, "Edge not found: " + display(gone_edge)},
      {"property on a never-created edge", set_on(true), {I(777), I(0)}, "Edge not found: 777"},
      {"label on a deleted node", labels(true), {id(gone), I(0)}, "Node not found: " + display(gone)},
      {"label removed from a missing node", labels(false), {I(999), I(0)}, "Node not found: 999"},
      {"node with an outgoing edge, no detach",
       [c](OperatorPtr in) { return std::make_unique<DeleteNodeOperator>(c, std::move(in), 0, false, std::vector{kInt}); },
       {id(live), I(0)}, "Cannot delete node " + display(live) + ": it still has edges"},
      {"node with an incoming edge, no detach",
       [c](OperatorPtr in) { return std::make_unique<DeleteNodeOperator>(c, std::move(in), 0, false, std::vector{kInt}); },
       {id(linked), I(0)}, "Cannot delete node " + display(linked) + ": it still has edges"},
  };
  // Recorded so the test can show afterwards that no refused edge creation stored an edge.
  const uint64_t edges_before = store->edge_id_bound();
  for (const Case& tc : cases) {
    auto [child, watch] = source({LogicalType::any(), LogicalType::any()}, {{{tc.row}, std::nullopt}});
    OperatorPtr op = tc.make(std::move(child));
    OperatorResult r = op->next();
    ASSERT_TRUE(r.is_error()) << tc.what;
    // Each refusal is an Execution error carrying the store's own text, unlike the identifier
    // errors of the previous test.
    EXPECT_EQ(r.error().kind, OperatorError::Kind::Execution) << tc.what;
    EXPECT_EQ(r.error().message, tc.message) << tc.what;
  }
  EXPECT_EQ(store->edge_id_bound(), edges_before);  // no edge was stored
  // Even read over everything committed, the deleted node and edge gained no property p.
  EXPECT_EQ(store->node_property(gone, "p", ReadView::everything_committed()), std::nullopt);
  EXPECT_EQ(store->edge_property(gone_edge, "p", ReadView::everything_committed()), std::nullopt);
  EXPECT_TRUE(store->nodes_by_label("B").empty());
  // The refused deletes left live and its edge to linked in place.
  EXPECT_TRUE(store->node_visible_at(live, now()));
  EXPECT_TRUE(store->edge_visible_at(live_edge, now()));
}

TEST_F(MutationTest, WritesFollowTheTransactionsView) {
  // A transaction writes to its own uncommitted node; another writer cannot see it.
  auto tx = Transaction::begin(store, manager);
  // mine is uncommitted and visible only to tx, yet tx's own write operator can set a property on
  // it.
  NodeId mine = *tx->create_node({}, {});
  WriteContext in_tx{store, tx.get()};
  auto [child, watch] = source({kNode}, {{{{id(mine)}}, std::nullopt}});
  SetPropertyOperator set(in_tx, std::move(child), 0, {{"p", PropertySource::constant(I(1))}}, false, {kNode});
  EXPECT_EQ(drain_rows(set), (Rows{{id(mine)}}));
  EXPECT_EQ(store->node_property(mine, "p", tx->view()), I(1));

  auto other_tx = Transaction::begin(store, manager);
  WriteContext other{store, other_tx.get()};
  auto [child2, watch2] = source({kNode}, {{{{id(mine)}}, std::nullopt}});
  AddLabelOperator add(other, std::move(child2), 0, {"L"}, {kInt});
  OperatorResult r = add.next();
  ASSERT_TRUE(r.is_error());
  // The second transaction cannot see mine, so the label write reports it as not found rather than
  // conflicting.
  EXPECT_EQ(r.error().message, "Node not found: " + display(mine));

  // Without the incoming index the refusal still finds an edge that ends at the node.
  auto bare = LpgStore::with_config({.backward_edges = false});
  auto bare_manager = TransactionManager::create(bare);
  auto bare_writer = Transaction::direct(bare, bare_manager);
  // Nodes and the edge are created straight in the store at epoch 0, as in node(). The only edge
  // ends at b.
  NodeId a = bare->create_node_versioned({}, EpochId(0), kNoTransaction);
  NodeId b = bare->create_node_versioned({}, EpochId(0), kNoTransaction);
  bare->create_edge_versioned(a, b, "T", EpochId(0), kNoTransaction);
  auto [child3, watch3] = source({kNode}, {{{{id(b)}}, std::nullopt}});
  DeleteNodeOperator del(WriteContext{bare, bare_writer.get()}, std::move(child3), 0, false, {kInt});
  // The delete of b is refused, and b stays visible at the current epoch.
  EXPECT_TRUE(del.next().is_error());
  EXPECT_TRUE(bare->node_visible_at(b, bare_manager->current_epoch()));
}

TEST_F(MutationTest, AnErrorMidChunkKeepsEarlierChangesAndChildErrorsPassThrough) {
  NodeId a = node(), b = node();
  // The second row holds a string where a node id is expected.
  auto [child, watch] = source({LogicalType::any()}, {{{{id(a)}, {S("bad")}, {id(b)}}, std::nullopt}});
  DeleteNodeOperator del(ctx, std::move(child), 0, false, {kInt});
  // The first row's deletion of a stays in effect. b, in the row after the bad one, is never
  // reached.
  EXPECT_TRUE(del.next().is_error());
  EXPECT_FALSE(store->node_visible_at(a, now()));
  EXPECT_TRUE(store->node_visible_at(b, now()));

  // A source with no batches whose first pull fails.
  auto [child2, watch2] = source({kNode}, {});
  watch2->fail_at(0, OperatorError::execution("upstream"));
  AddLabelOperator add(ctx, std::move(child2), 0, {"A"}, {kInt});
  OperatorResult r = add.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().message, "upstream");
  // After passing the child's error on, the operator reports end on the next call.
  EXPECT_TRUE(add.next().is_end());
  add.reset();
  // reset is forwarded to the child exactly once.
  EXPECT_EQ(watch2->resets(), 1);
}

}  // namespace
}  // namespace tessarn
