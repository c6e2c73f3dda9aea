#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/exec/operators/expand.h"
#include "core/exec/operators/scan.h"
#include "engine/transaction.h"
#include "operator_test_util.h"

namespace tessarn {
namespace {

using testing_util::ChunkSource;
using testing_util::drain;

const EpochId kE0(0);
const EpochId kPending(kPendingEpoch);

std::vector<uint64_t> column_ids(const std::vector<DataChunk>& chunks, size_t c) {
  std::vector<uint64_t> out;
  for (const DataChunk& chunk : chunks)
    chunk.for_each_selected([&](size_t row) { out.push_back(chunk.columns[c].ids()[row]); });
  return out;
}

std::vector<size_t> sizes(const std::vector<DataChunk>& chunks) {
  std::vector<size_t> out;
  for (const DataChunk& c : chunks) out.push_back(c.row_count());
  return out;
}

TEST(ScanOperatorTest, EmptyStoreAndUnknownLabelEndAtOnceAndKeepEnding) {
  auto store = LpgStore::with_config();
  ScanOperator all(std::nullopt, kE0, std::nullopt, store);
  EXPECT_TRUE(all.next().is_end());
  store->create_node_versioned({"A"}, kE0, kNoTransaction);
  EXPECT_TRUE(all.next().is_end());  // loaded once per stream
  all.reset();
  EXPECT_TRUE(all.next().has_chunk());
  ScanOperator none(std::nullopt, kE0, std::string("Nobody"), store);
  EXPECT_TRUE(none.next().is_end());
  EXPECT_STREQ(none.name(), "Scan");
}

TEST(ScanOperatorTest, ChunksOfCapacityThenEndAndResetReplays) {
  auto store = LpgStore::with_config();
  for (int k = 0; k < 5000; ++k) store->create_node_versioned({}, kE0, kNoTransaction);
  ScanOperator scan(std::nullopt, kE0, std::nullopt, store, 2048);
  auto first = drain(scan);
  EXPECT_EQ(sizes(first.chunks), (std::vector<size_t>{2048, 2048, 904}));
  EXPECT_EQ(first.chunks[0].columns[0].kind(), VectorKind::NodeId);
  EXPECT_TRUE(scan.next().is_end());
  scan.reset();
  auto second = drain(scan);
  EXPECT_EQ(column_ids(second.chunks, 0), column_ids(first.chunks, 0));
}

TEST(ScanOperatorTest, LabelScanIsAscending) {
  auto store = LpgStore::with_config();
  std::vector<uint64_t> expected;
  for (int k = 0; k < 3000; ++k) {
    NodeId id = store->create_node_versioned(k % 3 ? std::initializer_list<std::string_view>{"P"}
                                                    : std::initializer_list<std::string_view>{"Q"},
                                             kE0, kNoTransaction);
    if (k % 3) expected.push_back(id.value);
  }
  ScanOperator scan(std::nullopt, kE0, std::string("P"), store, 700);
  EXPECT_EQ(column_ids(drain(scan).chunks, 0), expected);
}

TEST(ScanOperatorTest, ViewingEpochAndTransaction) {
  auto store = LpgStore::with_config();
  NodeId kept = store->create_node_versioned({"L"}, kE0, kNoTransaction);
  // Created by transaction 2: for others the epoch rule applies (a creator never sees its own
  // deleted versions).
  NodeId gone = store->create_node_versioned({"L"}, kE0, TxId(2));
  NodeId mine = store->create_node_versioned({"L"}, EpochId(5), TxId(9));
  store->delete_node_at_epoch(gone, EpochId(1));
  // Epoch 0 still sees the node deleted at 1; epoch 1 does not.
  ScanOperator at0(std::nullopt, kE0, std::nullopt, store);
  EXPECT_EQ(column_ids(drain(at0).chunks, 0), (std::vector<uint64_t>{kept.value, gone.value}));
  ScanOperator at1(std::nullopt, EpochId(1), std::nullopt, store);
  EXPECT_EQ(column_ids(drain(at1).chunks, 0), (std::vector<uint64_t>{kept.value}));
  // A label scan is not limited to the current epoch: the creating transaction sees its own node.
  ScanOperator own(TxId(9), EpochId(1), std::string("L"), store);
  EXPECT_EQ(column_ids(drain(own).chunks, 0), (std::vector<uint64_t>{kept.value, mine.value}));
  ScanOperator other(TxId(3), EpochId(1), std::string("L"), store);
  EXPECT_EQ(column_ids(drain(other).chunks, 0), (std::vector<uint64_t>{kept.value}));
}

TEST(ScanOperatorTest, MatchesVersionByVersionVisibilityAfterChurn) {
  // Enough nodes for the label and live-node sets to become bitmaps, a far replayed id, labels added
  // and removed, deletions at later epochs and an aborted transaction's nodes. Every scan must list
  // exactly the nodes a version-by-version test admits, whether or not some version is newer than
  // the scan's epoch.
  auto store = LpgStore::with_config();
  std::vector<NodeId> ids;
  std::mt19937_64 rng(11);
  for (int k = 0; k < 5000; ++k) {
    ids.push_back(store->create_node_versioned(k % 4 ? std::initializer_list<std::string_view>{"P"}
                                                     : std::initializer_list<std::string_view>{"Q"},
                                               kE0, kNoTransaction));
  }
  store->create_node_with_id(NodeId(uint64_t{1} << 40), {"P"});
  ids.push_back(NodeId(uint64_t{1} << 40));
  for (int k = 0; k < 300; ++k) ids.push_back(store->create_node_versioned({"P"}, kPending, TxId(7)));
  store->discard_uncommitted_versions(TxId(7));
  for (int k = 0; k < 400; ++k) {
    NodeId id = ids[rng() % 5000];
    switch (rng() % 3) {
      case 0: store->delete_node_at_epoch(id, EpochId(3)); break;
      case 1: (void)store->add_label(id, "P", ReadView::everything_committed()); break;
      default: (void)store->remove_label(id, "P", ReadView::everything_committed()); break;
    }
  }
  ids.push_back(store->create_node_versioned({"P"}, EpochId(4), TxId(8)));
  ids.push_back(store->create_node_versioned({"P"}, kPending, TxId(8)));  // seen by transaction 8 only

  auto reference = [&](std::optional<std::string> label, EpochId epoch, TxId tx) {
    using Reader = LpgStore::RecordReader;
    Reader reader = store->read_records(Reader::kNodes | Reader::kNodeLabels, ReadView{epoch, tx});
    std::optional<uint32_t> lid = label ? store->find_label_id(*label) : std::nullopt;
    std::vector<uint64_t> out;
    for (NodeId id : ids) {
      if (!reader.node_visible_to(id, epoch, tx)) continue;
      const LabelSet* set = reader.label_set(id);
      if (label && !(set && set->contains(*lid))) continue;
      out.push_back(id.value);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (uint64_t epoch : {0, 2, 3, 4, 9}) {
    for (TxId tx : {kNoTransaction, TxId(8)}) {
      for (std::optional<std::string> label : {std::optional<std::string>("P"), std::optional<std::string>(),
                                               std::optional<std::string>("Q")}) {
        ScanOperator scan(tx, EpochId(epoch), label, store, 777);
        EXPECT_EQ(column_ids(drain(scan).chunks, 0), reference(label, EpochId(epoch), tx))
            << "epoch " << epoch << " tx " << tx.value << " label " << label.value_or("-");
      }
    }
  }
}

TEST(ScanOperatorTest, PropertyTestKeepsWhatAFilterWouldKeep) {
  // Enough nodes that the test is split between two threads; values of several kinds (and none, and
  // a stored NULL, and NaN) under every comparison with integer, float and string constants, before
  // and after deletions, on a dense and on a sparse column.
  auto store = LpgStore::with_config();
  std::vector<NodeId> ids;
  std::unordered_set<uint64_t> nans;
  std::mt19937_64 rng(5);
  for (int k = 0; k < 270000; ++k) {
    NodeId id = store->create_node_versioned({"P"}, kE0, kNoTransaction);
    ids.push_back(id);
    switch (rng() % 8) {
      case 0: break;  // no value
      case 1: store->set_node_property(id, "v", Value::null()); break;
      case 2: store->set_node_property(id, "v", Value::floating(static_cast<double>(rng() % 100) / 2)); break;
      case 3: store->set_node_property(id, "v", Value::string(std::string(1, static_cast<char>('a' + rng() % 5)))); break;
      case 7:
        if (rng() % 4 == 0) {
          store->set_node_property(id, "v", Value::floating(std::nan("")));
          nans.insert(id.value);
          break;
        }
        [[fallthrough]];
      default: store->set_node_property(id, "v", Value::integer(static_cast<int64_t>(rng() % 50)));
    }
    // Keys of one kind each, kept as bare words: integers (some past 2^53) and floats (NaN, -0.0,
    // infinities among them).
    if (rng() % 8 != 0) {
      const int64_t big = (int64_t{1} << 53) + static_cast<int64_t>(rng() % 5);
      store->set_node_property(id, "i", Value::integer(rng() % 9 == 0 ? big : static_cast<int64_t>(rng() % 50) - 10));
      const double special[] = {std::nan(""), -0.0, 0.0, INFINITY, -INFINITY, 12.5};
      store->set_node_property(id, "f", Value::floating(rng() % 4 == 0 ? special[rng() % 6]
                                                                       : static_cast<double>(rng() % 100) / 4 - 5));
    }
    if (k % 5000 == 0) store->set_node_property(id, "rare", Value::integer(k % 3));
  }
  auto reference = [&](const PropertyTest& test) {
    using Reader = LpgStore::RecordReader;
    Reader reader = store->read_records(Reader::kNodes | Reader::kNodeProperties, ReadView{kE0});
    std::vector<uint64_t> out;
    const PropertyColumn<NodeId>* column = reader.node_column(test.key);
    for (NodeId id : ids) {
      if (!reader.node_visible_at(id, kE0)) continue;
      Value scratch;
      const Value* v = column ? column->get(id, scratch) : nullptr;
      if (v && compare_stored(*v, test.literal, test.op) == 1) out.push_back(id.value);
    }
    return out;
  };
  std::vector<PropertyTest> tests;
  for (const Value& constant : {Value::integer(20), Value::floating(12.5), Value::string("c")}) {
    for (BinaryOp op : {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Le,
                              BinaryOp::Gt, BinaryOp::Ge}) {
      tests.push_back({"v", op, constant});
    }
  }
  for (const char* key : {"i", "f"}) {
    for (const Value& constant : {Value::integer(20), Value::integer(-3), Value::integer((int64_t{1} << 53) + 1),
                                  Value::floating(12.5), Value::floating(-0.0), Value::floating(std::nan("")),
                                  Value::floating(INFINITY), Value::string("c")}) {
      for (BinaryOp op : {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Le, BinaryOp::Gt, BinaryOp::Ge}) {
        tests.push_back({key, op, constant});
      }
    }
  }
  tests.push_back({"rare", BinaryOp::Ge, Value::integer(1)});  // a sparse column
  tests.push_back({"missing", BinaryOp::Ne, Value::integer(1)});
  for (int round = 0; round < 2; ++round) {
    for (const PropertyTest& test : tests) {
      ScanOperator scan(std::nullopt, kE0, std::string("P"), store);
      scan.keep_only(test);
      std::vector<uint64_t> kept = column_ids(drain(scan).chunks, 0);
      EXPECT_EQ(kept, reference(test)) << "round " << round << " key " << test.key << " op "
                                       << static_cast<int>(test.op) << " " << test.literal.debug();
      // A NaN in v is neither less, nor greater, nor equal to anything.
      if (test.key == "v" && test.op != BinaryOp::Ne) {
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [&](uint64_t id) { return nans.contains(id); }), 0)
            << "round " << round << " op " << static_cast<int>(test.op) << " " << test.literal.debug();
      }
    }
    // Several tests narrow one another (a range on one key and a test on another): the nodes that
    // every one of them keeps.
    const PropertyTest conjunction[] = {{"i", BinaryOp::Ge, Value::integer(-3)},
                                        {"f", BinaryOp::Lt, Value::floating(12.5)},
                                        {"i", BinaryOp::Lt, Value::integer(20)}};
    ScanOperator narrowed(std::nullopt, kE0, std::string("P"), store);
    std::vector<uint64_t> expected = reference(conjunction[0]);
    for (const PropertyTest& test : conjunction) {
      narrowed.keep_only(test);
      std::vector<uint64_t> passing = reference(test), both;
      std::set_intersection(expected.begin(), expected.end(), passing.begin(), passing.end(), std::back_inserter(both));
      expected = std::move(both);
    }
    EXPECT_EQ(column_ids(drain(narrowed).chunks, 0), expected) << "round " << round;
    // Deleted nodes leave the live set, and a node of a later epoch makes the scan test versions one
    // by one: the second round takes the other loading path, over ids with holes.
    for (int k = 0; k < 20000; ++k) store->delete_node_at_epoch(ids[rng() % ids.size()], kE0);
    NodeId later = store->create_node_versioned({"P"}, EpochId(3), kNoTransaction);
    store->set_node_property(later, "v", Value::integer(30));
    ids.push_back(later);
  }
}

// A source of node rows: one chunk per list, NULL for nullopt.
std::unique_ptr<ChunkSource> nodes_source(std::vector<std::vector<std::optional<NodeId>>> chunks,
                                          std::optional<std::vector<uint16_t>> selection = std::nullopt) {
  return std::make_unique<ChunkSource>([=] {
    std::vector<DataChunk> out;
    const LogicalType types[] = {LogicalType::node(), LogicalType::int64()};
    for (const auto& rows : chunks) {
      DataChunk c = DataChunk::with_capacity(types, rows.size());
      for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r]) c.columns[0].push_node_id(*rows[r]);
        else c.columns[0].push_null();
        c.columns[1].push_value(Value::integer(static_cast<int64_t>(r)));
      }
      c.count = rows.size();
      c.selection = selection;
      out.push_back(std::move(c));
    }
    return out;
  });
}

struct Graph {
  std::shared_ptr<LpgStore> store = LpgStore::with_config();
  NodeId node() { return store->create_node_versioned({}, kE0, kNoTransaction); }
  EdgeId edge(NodeId a, NodeId b, std::string_view type = "R") {
    return store->create_edge_versioned(a, b, type, kE0, kNoTransaction);
  }
};

ExpandOperator expand(Graph& g, std::unique_ptr<Operator> child, Direction d, std::optional<std::string> type = {},
                      size_t capacity = kChunkCapacity, size_t column = 0, std::optional<EpochId> epoch = kE0,
                      std::optional<TxId> tx = std::nullopt) {
  return ExpandOperator(tx, epoch, std::move(type), g.store, std::move(child), column, d, capacity);
}

TEST(ExpandOperatorTest, HighDegreeNodeSpreadsOverChunksKeepingInputColumns) {
  Graph g;
  NodeId hub = g.node();
  std::vector<uint64_t> edges, targets;
  for (int k = 0; k < 3000; ++k) {
    NodeId t = g.node();
    edges.push_back(g.edge(hub, t).value);
    targets.push_back(t.value);
  }
  auto op = expand(g, nodes_source({{hub}}), Direction::Outgoing);
  auto out = drain(op);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(sizes(out.chunks), (std::vector<size_t>{2048, 952}));
  ASSERT_EQ(out.chunks[0].columns.size(), 4u);
  EXPECT_EQ(out.chunks[0].columns[2].kind(), VectorKind::EdgeId);
  EXPECT_EQ(column_ids(out.chunks, 2), edges);
  EXPECT_EQ(column_ids(out.chunks, 3), targets);
  EXPECT_EQ(out.chunks[1].columns[0].get_value(951), Value::integer(static_cast<int64_t>(hub.value)));
  EXPECT_EQ(out.chunks[1].columns[1].get_value(951), Value::integer(0));
}

TEST(ExpandOperatorTest, DirectionsTypesAndSelfLoops) {
  Graph g;
  NodeId a = g.node(), b = g.node(), c = g.node();
  EdgeId loop = g.edge(a, a, "SELF");
  EdgeId ab = g.edge(a, b, "R");
  EdgeId ca = g.edge(c, a, "S");
  struct Case {
    Direction d;
    std::optional<std::string> type;
    std::vector<uint64_t> edges;
  };
  const Case cases[] = {
      {Direction::Outgoing, std::nullopt, {loop.value, ab.value}},
      {Direction::Incoming, std::nullopt, {loop.value, ca.value}},
      {Direction::Both, std::nullopt, {loop.value, ab.value, loop.value, ca.value}},
      {Direction::Both, "SELF", {loop.value, loop.value}},
      {Direction::Both, "S", {ca.value}},
      {Direction::Outgoing, "NONE", {}},
  };
  for (const Case& k : cases) {
    auto op = expand(g, nodes_source({{a}}), k.d, k.type);
    EXPECT_EQ(column_ids(drain(op).chunks, 2), k.edges) << static_cast<int>(k.d) << " " << k.type.value_or("-");
  }
}

TEST(ExpandOperatorTest, VisibilityOfEdgesAndNeighbours) {
  Graph g;
  NodeId a = g.node(), b = g.node(), c = g.node(), d = g.node();
  EdgeId ab = g.edge(a, b);
  EdgeId ac = g.edge(a, c);
  g.edge(a, d);
  EdgeId late = g.store->create_edge_versioned(a, b, "R", EpochId(3), TxId(7));  // committed at 3 by tx 7
  EdgeId pending = g.store->create_edge_versioned(a, b, "R", EpochId(kPendingEpoch), TxId(8));  // tx 8's, open
  g.store->delete_edge_at_epoch(ac, EpochId(1));
  g.store->delete_node_at_epoch(d, kE0);  // the neighbour is gone, its edge stays listed
  auto at = [&](EpochId e, std::optional<TxId> tx, std::optional<std::string> type = {}) {
    auto op = expand(g, nodes_source({{a}}), Direction::Outgoing, type, kChunkCapacity, 0, e, tx);
    return column_ids(drain(op).chunks, 2);
  };
  // A deleted and unlinked edge leaves the adjacency listing for every epoch.
  EXPECT_EQ(at(kE0, std::nullopt), (std::vector<uint64_t>{ab.value}));
  EXPECT_EQ(at(EpochId(3), std::nullopt), (std::vector<uint64_t>{ab.value, late.value}));
  EXPECT_EQ(at(EpochId(1), TxId(7)), (std::vector<uint64_t>{ab.value, late.value}));
  EXPECT_EQ(at(EpochId(1), TxId(8)), (std::vector<uint64_t>{ab.value, pending.value}));
  // A type filter follows the same view (it used to ask for visibility at the store's own epoch).
  EXPECT_EQ(at(EpochId(3), std::nullopt, "R"), (std::vector<uint64_t>{ab.value, late.value}));
  EXPECT_EQ(at(EpochId(3), TxId(8), "R"), (std::vector<uint64_t>{ab.value, late.value, pending.value}));
  // Discarded: the edge and its adjacency entry are gone.
  g.store->discard_uncommitted_versions(TxId(8));
  EXPECT_EQ(at(EpochId(3), TxId(8)), (std::vector<uint64_t>{ab.value, late.value}));
  EXPECT_EQ(g.store->edges_from(a, Direction::Outgoing).size(), 3u);  // ab, late and the edge to d
}

TEST(ExpandOperatorTest, OnlySelectedRowsAreExpandedAndEmptyRowsContributeNothing) {
  Graph g;
  NodeId a = g.node(), b = g.node(), lonely = g.node();
  EdgeId ab = g.edge(a, b);
  EdgeId ba = g.edge(b, a);
  // Rows: a, lonely, b; the selection keeps b then a.
  auto op = expand(g, nodes_source({{a, lonely, b}}, std::vector<uint16_t>{2, 1, 0}), Direction::Outgoing);
  auto out = drain(op);
  EXPECT_EQ(column_ids(out.chunks, 2), (std::vector<uint64_t>{ba.value, ab.value}));
  EXPECT_EQ(testing_util::live_values(out.chunks, 1), (std::vector<std::optional<Value>>{Value::integer(2), Value::integer(0)}));
}

TEST(ExpandOperatorTest, ManyInputChunksAndReset) {
  Graph g;
  std::vector<std::vector<std::optional<NodeId>>> chunks(3);
  std::vector<uint64_t> expected;
  for (int k = 0; k < 3000; ++k) {
    NodeId a = g.node(), b = g.node();
    EdgeId e1 = g.edge(a, b), e2 = g.edge(a, a);
    chunks[k % 3].push_back(a);
    (void)e1;
    (void)e2;
  }
  for (const auto& rows : chunks)
    for (const auto& a : rows)
      for (const auto& entry : g.store->edges_from(*a, Direction::Outgoing)) expected.push_back(entry.edge.value);
  auto op = expand(g, nodes_source(chunks), Direction::Outgoing, std::nullopt, 1000);
  auto first = drain(op);
  for (const DataChunk& c : first.chunks) EXPECT_LE(c.count, 1000u);
  EXPECT_EQ(column_ids(first.chunks, 2), expected);
  op.reset();
  EXPECT_EQ(column_ids(drain(op).chunks, 2), expected);
  EXPECT_TRUE(op.next().is_end());
}

// A pattern that names a node or an edge again means the same one: the expansion keeps the edges
// that reach the bound node (or are the bound edge) and adds no column for what is bound.
TEST(ExpandOperatorTest, BoundEndsAreTestedNotBoundAgain) {
  Graph g;
  NodeId a = g.node(), b = g.node(), c = g.node();
  EdgeId ab = g.edge(a, b), ab2 = g.edge(a, b, "S"), ac = g.edge(a, c), ca = g.edge(c, a);
  // Rows (source, target, edge); a NULL bound end matches nothing.
  struct Row {
    NodeId source;
    std::optional<NodeId> target;
    EdgeId edge;
  };
  const std::vector<Row> rows = {{a, b, ab2}, {a, c, ac}, {a, a, ab}, {c, a, ca}, {a, std::nullopt, ab}};
  auto source = [&] {
    return std::make_unique<ChunkSource>([rows] {
      const LogicalType types[] = {LogicalType::node(), LogicalType::node(), LogicalType::edge()};
      DataChunk chunk = DataChunk::with_capacity(types, rows.size());
      for (const Row& r : rows) {
        chunk.columns[0].push_node_id(r.source);
        if (r.target) chunk.columns[1].push_node_id(*r.target);
        else chunk.columns[1].push_null();
        chunk.columns[2].push_edge_id(r.edge);
      }
      chunk.count = rows.size();
      std::vector<DataChunk> out;
      out.push_back(std::move(chunk));
      return out;
    });
  };
  struct Case {
    Direction d;
    std::optional<std::string> type;
    bool bind_target, bind_edge;
    std::vector<uint64_t> found;  // the edge of each output row, or the source for a bound edge
    size_t width;
  };
  const Case cases[] = {
      // Far node bound: edges from the source to exactly that node (both a->b edges for row 0).
      {Direction::Outgoing, std::nullopt, true, false, {ab.value, ab2.value, ac.value, ca.value}, 4},
      {Direction::Outgoing, "S", true, false, {ab2.value}, 4},
      {Direction::Both, std::nullopt, true, false, {ab.value, ab2.value, ac.value, ca.value, ca.value, ac.value}, 4},
      {Direction::Incoming, std::nullopt, true, false, {ca.value, ac.value}, 4},
      // Edge bound too: only rows whose edge joins them (no column is added at all).
      {Direction::Outgoing, std::nullopt, true, true, {a.value, a.value, c.value}, 3},
      {Direction::Both, std::nullopt, true, true, {a.value, a.value, c.value}, 3},
  };
  for (const Case& k : cases) {
    auto op = expand(g, source(), k.d, k.type);
    op.bind_ends(k.bind_target ? std::optional<size_t>(1) : std::nullopt,
                 k.bind_edge ? std::optional<size_t>(2) : std::nullopt);
    auto out = drain(op);
    ASSERT_FALSE(out.error);
    size_t width = out.chunks.empty() ? k.width : out.chunks[0].columns.size();
    EXPECT_EQ(width, k.width);
    EXPECT_EQ(column_ids(out.chunks, k.bind_edge ? 0 : 3), k.found) << static_cast<int>(k.d);
  }
}

TEST(ExpandOperatorTest, Errors) {
  Graph g;
  NodeId a = g.node(), b = g.node();
  g.edge(a, b);
  struct Case {
    std::vector<std::vector<std::optional<NodeId>>> rows;
    size_t column;
    OperatorError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {{{a}}, 5, OperatorError::Kind::ColumnNotFound, "Column 5 not found"},
      {{{std::nullopt}}, 0, OperatorError::Kind::Execution, "Expected node ID in source column"},
      {{{a}}, 1, OperatorError::Kind::Execution, "Expected node ID in source column"},  // an integer column
      // The rows gathered before the failing row are dropped with the chunk.
      {{{a, a, std::nullopt}}, 0, OperatorError::Kind::Execution, "Expected node ID in source column"},
  };
  for (const Case& k : cases) {
    auto op = expand(g, nodes_source(k.rows), Direction::Outgoing, std::nullopt, kChunkCapacity, k.column);
    auto out = drain(op);
    ASSERT_TRUE(out.error) << k.message;
    EXPECT_TRUE(out.chunks.empty());
    EXPECT_EQ(out.error->kind, k.kind);
    EXPECT_EQ(out.error->message, k.message);
  }
  // A full chunk is returned before the failing row is reached.
  auto op = expand(g, nodes_source({{a, a, std::nullopt}}), Direction::Outgoing, std::nullopt, 2);
  auto out = drain(op);
  EXPECT_EQ(sizes(out.chunks), (std::vector<size_t>{2}));
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message, "Expected node ID in source column");
}

// A transaction's scans and expansions see its own uncommitted nodes and edges and not what it
// deleted; other readers see the committed graph, whatever the transaction has marked.
TEST(ExpandOperatorTest, ATransactionSeesItsOwnChangesAndOthersTheCommittedGraph) {
  auto store = LpgStore::with_config();
  auto manager = TransactionManager::create(store);
  auto direct = Transaction::direct(store, manager);
  const std::string_view l[] = {"L"};
  NodeId a = *direct->create_node(l, {}), b = *direct->create_node(l, {}), c = *direct->create_node(l, {});
  EdgeId ab = *direct->create_edge(a, b, "R", {});
  EdgeId ac = *direct->create_edge(a, c, "R", {});
  auto tx = Transaction::begin(store, manager);
  NodeId mine = *tx->create_node(l, {});
  EdgeId am = *tx->create_edge(a, mine, "R", {});
  ASSERT_TRUE(*tx->delete_node(b, true));  // and ab with it
  ASSERT_TRUE(*tx->delete_edge(ac));

  struct Reader {
    const char* what;
    std::optional<TxId> tx;
    EpochId epoch;
    std::vector<uint64_t> nodes, edges_from_a, targets_from_a;
  };
  const Reader readers[] = {
      {"the transaction", tx->id(), tx->snapshot(), {a.value, c.value, mine.value}, {am.value}, {mine.value}},
      {"others", std::nullopt, manager->current_epoch(), {a.value, b.value, c.value}, {ab.value, ac.value},
       {b.value, c.value}},
      {"another transaction", TxId(tx->id().value + 1), tx->snapshot(), {a.value, b.value, c.value},
       {ab.value, ac.value}, {b.value, c.value}},
  };
  for (const Reader& r : readers) {
    for (std::optional<std::string> label : {std::optional<std::string>(), std::optional<std::string>("L")}) {
      ScanOperator scan(r.tx, r.epoch, label, store);
      EXPECT_EQ(column_ids(drain(scan).chunks, 0), r.nodes) << r.what << " " << label.value_or("-");
    }
    ExpandOperator out(r.tx, r.epoch, std::nullopt, store, nodes_source({{a}}), 0, Direction::Outgoing);
    auto chunks = drain(out).chunks;
    EXPECT_EQ(column_ids(chunks, 2), r.edges_from_a) << r.what;
    EXPECT_EQ(column_ids(chunks, 3), r.targets_from_a) << r.what;
  }
  // After the commit, readers of the new epoch see what the transaction saw.
  Result<EpochId> at = tx->commit();
  ASSERT_TRUE(at.ok());
  ScanOperator scan(std::nullopt, *at, std::nullopt, store);
  EXPECT_EQ(column_ids(drain(scan).chunks, 0), readers[0].nodes);
  ExpandOperator out(std::nullopt, *at, std::nullopt, store, nodes_source({{a}}), 0, Direction::Outgoing);
  EXPECT_EQ(column_ids(drain(out).chunks, 2), readers[0].edges_from_a);
}

}  // namespace
}  // namespace tessarn
