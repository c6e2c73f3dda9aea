/*
 * Exercises LpgStore, a graph store whose nodes and edges carry labels and properties and are
 * versioned by epoch and transaction. The tests cover id allocation and replay, the label and
 * edge-type dictionaries, deleting nodes and edges, visibility to each reader, adjacency with and
 * without the incoming index, unchecked and checked writes, dropping an unfinished transaction's
 * versions, and snapshot readers. The helpers sorted and pairs turn store results into plain
 * integers so they can be compared with literals. Each test builds its own store, so no state
 * carries from one test to the next.
 */
#include "core/store/lpg_store.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tessarn {
namespace {

// Entities written at epoch 0 with kNoTransaction are committed and visible to every reader at
// epoch 0 or later; kAll reads everything committed, while kPending marks versions that are not
// yet committed.
const EpochId kE0(0);
const ReadView kAll = ReadView::everything_committed();
const EpochId kPending(kPendingEpoch);

// Sorts the raw id values, so a test compares the set of ids no matter what order the store
// returns them in.
std::vector<uint64_t> sorted(std::vector<NodeId> ids) {
  std::vector<uint64_t> out;
  for (NodeId id : ids) out.push_back(id.value);
  std::sort(out.begin(), out.end());
  return out;
}

// Unlike sorted, this keeps the store's order, because the adjacency tests check order. Each entry
// becomes a (neighbour, edge) pair.
std::vector<std::pair<uint64_t, uint64_t>> pairs(const std::vector<AdjacencyEntry>& entries) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& e : entries) out.emplace_back(e.neighbour.value, e.edge.value);
  return out;
}

// Fresh counters start at zero. Replaying an explicit id raises the counter to that id plus one,
// but a smaller id never lowers it.
TEST(StoreLpgStoreTest, IdsStartAtZeroAndReplayRaisesCounters) {
  LpgStore store;
  EXPECT_EQ(store.create_node_versioned({"A"}, kE0, kNoTransaction), NodeId(0));
  EXPECT_EQ(store.create_node_versioned({}, kE0, kNoTransaction), NodeId(1));
  EXPECT_EQ(store.create_edge_versioned(NodeId(0), NodeId(1), "R", kE0, kNoTransaction), EdgeId(0));

  LpgStore replayed;
  // Replaying node 10 moves the next free node id to 11.
  replayed.create_node_with_id(NodeId(10), {"A"});
  EXPECT_EQ(replayed.create_node_versioned({"A"}, kE0, kNoTransaction), NodeId(11));
  replayed.create_node_with_id(NodeId(3), {});
  EXPECT_EQ(replayed.node_id_bound(), 12u);  // a smaller replayed id does not lower the counter
  // Edge ids follow the same rule: replaying edge 7 makes the next created edge 8.
  replayed.create_edge_with_id(EdgeId(7), NodeId(3), NodeId(10), "R");
  EXPECT_EQ(replayed.create_edge_versioned(NodeId(3), NodeId(3), "R", kE0, kNoTransaction), EdgeId(8));
  // Only the replayed and created ids exist; ids in the gaps (0 to 2 and 4 to 9) are not nodes.
  EXPECT_EQ(sorted(replayed.node_ids(kE0)), (std::vector<uint64_t>{3, 10, 11}));
  auto edge = replayed.get_edge_at_epoch(EdgeId(7), kE0);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->src, NodeId(3));
  EXPECT_EQ(edge->dst, NodeId(10));
  EXPECT_EQ(edge->edge_type, "R");
}

TEST(StoreLpgStoreTest, LabelsAndDictionary) {
  LpgStore store;
  // The label repeated in the input is stored once, so the node ends up with two labels.
  NodeId n = store.create_node_versioned({"Person", "Person", "Emp"}, kE0, kNoTransaction);
  auto node = store.get_node_at_epoch(n, kE0);
  ASSERT_TRUE(node);
  std::vector<std::string> labels = node->labels;
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Emp", "Person"}));
  EXPECT_EQ(sorted(store.nodes_by_label("Person")), (std::vector<uint64_t>{n.value}));

  // Lookups of unknown names create no entry.
  EXPECT_TRUE(store.nodes_by_label("Nobody").empty());
  // An unknown label is not an error: the call returns ok(false). The count of 2 (Person and Emp)
  // shows that neither lookup added "Nobody".
  EXPECT_FALSE(*store.remove_label(n, "Nobody", kAll));
  EXPECT_EQ(store.label_count(), 2u);
  // Invisible node: refused, and the node gets nothing.
  for (const ReadView& view : {kAll, ReadView{kE0, TxId(3)}}) {
    Result<bool> ghost = store.add_label(NodeId(99), "Ghost", view);
    ASSERT_FALSE(ghost.ok());
    EXPECT_EQ(ghost.error().render(), "Node not found: 99");
    EXPECT_EQ(store.remove_label(NodeId(99), "Person", view).error().kind(), Error::Kind::NodeNotFound);
  }
  // The refused add_label left no index entry under "Ghost".
  EXPECT_TRUE(store.nodes_by_label("Ghost").empty());
  const size_t labels_before = store.label_count();

  // add_label returns true only when the label is new to the node; the second call returns false,
  // and the dictionary grows by exactly one.
  EXPECT_TRUE(*store.add_label(n, "New", kAll));
  EXPECT_FALSE(*store.add_label(n, "New", kAll));
  EXPECT_EQ(store.label_count(), labels_before + 1);
  EXPECT_TRUE(*store.remove_label(n, "Person", kAll));
  EXPECT_FALSE(*store.remove_label(n, "Person", kAll));
  EXPECT_TRUE(store.nodes_by_label("Person").empty());
  EXPECT_TRUE(store.get_node_at_epoch(n, kE0)->has_label("New"));
  EXPECT_FALSE(store.get_node_at_epoch(n, kE0)->has_label("Person"));
  // Names are case-sensitive.
  EXPECT_TRUE(store.nodes_by_label("new").empty());
  // "Person" was the first label interned, so it has id 0. The edge-type dictionary is separate
  // and has no entries yet, so the same name gets id 0 there too.
  EXPECT_EQ(store.get_or_create_label_id("Person"), 0u);
  EXPECT_EQ(store.get_or_create_edge_type_id("Person"), 0u);  // separate dictionary
}

TEST(StoreLpgStoreTest, DeletingNodes) {
  LpgStore store;
  NodeId a = store.create_node_versioned({"A"}, kE0, kNoTransaction);
  NodeId b = store.create_node_versioned({"A"}, kE0, kNoTransaction);
  store.set_node_property(a, "k", Value::integer(1));
  store.set_node_property(b, "k", Value::integer(2));
  EdgeId e = store.create_edge_versioned(a, b, "R", kE0, kNoTransaction);

  // Deleting succeeds once. A second delete, or a delete of an id that never existed, returns
  // false.
  EXPECT_TRUE(store.delete_node_at_epoch(a, kE0));
  EXPECT_FALSE(store.delete_node_at_epoch(a, kE0));
  EXPECT_FALSE(store.delete_node_at_epoch(NodeId(12345), kE0));
  EXPECT_FALSE(store.get_node_at_epoch(a, kE0));
  // Counts only nodes visible at epoch 0, which leaves just b.
  EXPECT_EQ(store.node_count(kE0), 1u);
  // Deleted and unlinked at once: out of the label index, properties gone.
  EXPECT_EQ(sorted(store.nodes_by_label("A")), (std::vector<uint64_t>{b.value}));
  EXPECT_EQ(store.node_property(a, "k", kAll), std::nullopt);
  EXPECT_EQ(store.node_property(b, "k", kAll), Value::integer(2));
  // The "k" column remains while b still uses it, so the key count stays at 1.
  EXPECT_EQ(store.property_key_count(), 1u);

  // The edge stays until it is deleted itself.
  EXPECT_EQ(pairs(store.edges_from(a, Direction::Outgoing)), (std::vector<std::pair<uint64_t, uint64_t>>{{b.value, e.value}}));
  EXPECT_EQ(store.edge_count(kE0), 1u);
  EXPECT_EQ(store.edge_type(e, kE0), "R");
  // Deleting the edge removes it from a's outgoing list and from b's incoming list, and clears its
  // type.
  EXPECT_TRUE(store.delete_edge_at_epoch(e, kE0));
  EXPECT_FALSE(store.delete_edge_at_epoch(e, kE0));
  EXPECT_TRUE(store.edges_from(a, Direction::Outgoing).empty());
  EXPECT_TRUE(store.edges_from(b, Direction::Incoming).empty());
  EXPECT_EQ(store.edge_count(kE0), 0u);
  EXPECT_EQ(store.edge_type(e, kE0), std::nullopt);
  EXPECT_EQ(store.unsettled_edge_count(), 0u);
}

TEST(StoreLpgStoreTest, EpochAndTransactionVisibility) {
  LpgStore store;
  // The node is committed at epoch 5 by transaction 9.
  NodeId n = store.create_node_versioned({}, EpochId(5), TxId(9));
  EXPECT_FALSE(store.get_node_at_epoch(n, EpochId(4)));
  EXPECT_TRUE(store.get_node_at_epoch(n, EpochId(5)));
  // The writing transaction sees its own version even when it reads at epoch 0, before the commit
  // epoch; transaction 10 does not.
  EXPECT_TRUE(store.get_node_versioned(n, EpochId(0), TxId(9)));   // own version
  EXPECT_FALSE(store.get_node_versioned(n, EpochId(0), TxId(10)));
  EXPECT_EQ(store.node_count(EpochId(4)), 0u);
  EXPECT_EQ(store.node_count(EpochId(5)), 1u);
  // The deletion takes effect at epoch 7: readers at 6 still see the node, readers at 7 do not,
  // and neither does transaction 9's own-version read.
  EXPECT_TRUE(store.delete_node_at_epoch(n, EpochId(7)));
  EXPECT_TRUE(store.get_node_at_epoch(n, EpochId(6)));
  EXPECT_FALSE(store.get_node_at_epoch(n, EpochId(7)));
  EXPECT_FALSE(store.get_node_versioned(n, EpochId(0), TxId(9)));
}

TEST(StoreLpgStoreTest, SelfLoopsAndDirections) {
  LpgStore store;
  NodeId n = store.create_node_versioned({}, kE0, kNoTransaction);
  NodeId m = store.create_node_versioned({}, kE0, kNoTransaction);
  EdgeId loop = store.create_edge_versioned(n, n, "SELF", kE0, kNoTransaction);
  EdgeId out = store.create_edge_versioned(n, m, "R", kE0, kNoTransaction);
  EdgeId in = store.create_edge_versioned(m, n, "R", kE0, kNoTransaction);
  using P = std::vector<std::pair<uint64_t, uint64_t>>;
  // The outgoing and incoming lists are each in creation order. Both concatenates outgoing then
  // incoming, so the self loop appears twice.
  EXPECT_EQ(pairs(store.edges_from(n, Direction::Outgoing)), (P{{n.value, loop.value}, {m.value, out.value}}));
  EXPECT_EQ(pairs(store.edges_from(n, Direction::Incoming)), (P{{n.value, loop.value}, {m.value, in.value}}));
  EXPECT_EQ(pairs(store.edges_from(n, Direction::Both)),
            (P{{n.value, loop.value}, {m.value, out.value}, {n.value, loop.value}, {m.value, in.value}}));
  // The loop is listed in both directions but is one of the node's edges.
  std::vector<EdgeId> edges = store.node_edges(n, kAll);
  EXPECT_EQ(edges, (std::vector<EdgeId>{loop, out, in}));
  EXPECT_TRUE(store.has_edges(m, kAll));
  // Deleting each edge once clears it from every list, including both lists of the loop.
  for (EdgeId e : edges) EXPECT_TRUE(store.delete_edge_at_epoch(e, kE0));
  EXPECT_TRUE(store.edges_from(n, Direction::Both).empty());
  EXPECT_TRUE(store.node_edges(n, kAll).empty());
  EXPECT_FALSE(store.has_edges(m, kAll));
  EXPECT_EQ(store.edge_count(kE0), 0u);
}

TEST(StoreLpgStoreTest, StoreWithoutBackwardIndex) {
  // With the incoming index turned off, a node's incoming edges are not stored on that node.
  LpgStore store(LpgStoreConfig{.backward_edges = false});
  NodeId a = store.create_node_versioned({}, kE0, kNoTransaction);
  NodeId b = store.create_node_versioned({}, kE0, kNoTransaction);
  EdgeId ab = store.create_edge_versioned(a, b, "R", kE0, kNoTransaction);
  EdgeId ba = store.create_edge_versioned(b, a, "R", kE0, kNoTransaction);
  // Edge ba points into a, but without the index the Incoming list is empty and Both equals
  // Outgoing.
  EXPECT_TRUE(store.edges_from(a, Direction::Incoming).empty());
  EXPECT_EQ(store.edges_from(a, Direction::Both), store.edges_from(a, Direction::Outgoing));
  // The incoming edge is found by scanning.
  std::vector<EdgeId> edges = store.node_edges(a, kAll);
  EXPECT_EQ(edges, (std::vector<EdgeId>{ab, ba}));
  // b has an outgoing edge, ba, so has_edges finds it without the incoming index.
  EXPECT_TRUE(store.has_edges(b, kAll));
  for (EdgeId e : edges) EXPECT_TRUE(store.delete_edge_at_epoch(e, kE0));
  EXPECT_FALSE(store.has_edges(a, kAll));
  EXPECT_FALSE(store.get_edge_at_epoch(ab, kE0));
  EXPECT_FALSE(store.get_edge_at_epoch(ba, kE0));
  EXPECT_TRUE(store.edges_from(b, Direction::Outgoing).empty());
  // Counts entries from the incoming snapshot reader for a; without the index there are none.
  int listed = 0;
  store.read_adjacency(Direction::Incoming).for_each(a, [&](NodeId, EdgeId) { ++listed; });
  EXPECT_EQ(listed, 0);
}

TEST(StoreLpgStoreTest, PropertiesAreUncheckedAndColumnsStay) {
  LpgStore store;
  NodeId n = store.create_node_versioned({}, kE0, kNoTransaction);
  EdgeId e = store.create_edge_versioned(n, n, "R", kE0, kNoTransaction);
  store.set_node_property(n, "age", Value::integer(30));
  store.set_edge_property(e, "age", Value::integer(3));
  EXPECT_EQ(store.property_key_count(), 2u);  // a key on nodes and edges counts twice
  // Removing an absent key returns nullopt. Removing the last value returns it, yet the column and
  // the key count stay.
  EXPECT_EQ(store.remove_node_property(n, "missing"), std::nullopt);
  EXPECT_EQ(store.property_key_count(), 2u);
  EXPECT_EQ(store.remove_node_property(n, "age"), Value::integer(30));
  EXPECT_EQ(store.property_key_count(), 2u);

  // A property on an id that has no node shows once such a node becomes visible.
  store.set_node_property(NodeId(5), "later", Value::boolean(true));
  store.create_node_with_id(NodeId(5), {});
  auto node = store.get_node_at_epoch(NodeId(5), kE0);
  ASSERT_TRUE(node);
  ASSERT_NE(node->get_property("later"), nullptr);
  EXPECT_EQ(*node->get_property("later"), Value::boolean(true));
  // get_property returns nullptr for a key the node does not hold, here the removed "age".
  EXPECT_EQ(node->get_property("age"), nullptr);

  auto edge = store.get_edge_at_epoch(e, kE0);
  ASSERT_TRUE(edge);
  // Edge properties live apart from node properties, so the edge keeps 3 under the same key.
  EXPECT_EQ(*edge->get_property("age"), Value::integer(3));
}

// Log recovery drops what an unfinished transaction created, from every structure; what others
// committed (the transaction's committed versions included) stays.
TEST(StoreLpgStoreTest, DiscardingATransactionsVersions) {
  LpgStore store;
  NodeId kept = store.create_node_versioned({"L"}, kE0, kNoTransaction);
  // Committed at epoch 2 by transaction 4. The discard must keep this version.
  NodeId earlier = store.create_node_versioned({"L"}, EpochId(2), TxId(4));  // committed at 2
  // Created at kPending by transaction 4, so it is still uncommitted and is dropped by the
  // discard.
  NodeId n = store.create_node_versioned({"L"}, kPending, TxId(4));
  EdgeId e = store.create_edge_versioned(kept, n, "R", kPending, TxId(4));
  store.set_node_property(n, "p", Value::integer(1));
  store.set_edge_property(e, "w", Value::integer(2));
  EXPECT_TRUE(store.has_pending_node_changes(TxId(4)));
  // The pending edge counts as unsettled until the discard.
  EXPECT_EQ(store.unsettled_edge_count(), 1u);
  // Seen by its transaction only.
  EXPECT_TRUE(store.get_node(n, ReadView{kE0, TxId(4)}));
  EXPECT_FALSE(store.get_node(n, kAll));
  EXPECT_FALSE(store.get_edge(e, kAll));

  // Removes transaction 4's pending node, its edge, their properties, the label index entry and
  // both adjacency entries.
  store.discard_uncommitted_versions(TxId(4));
  EXPECT_FALSE(store.get_node(n, kAll));
  EXPECT_FALSE(store.get_node(n, ReadView{kE0, TxId(4)}));
  EXPECT_FALSE(store.get_edge(e, ReadView{kE0, TxId(4)}));
  // At epoch 2, both the untouched node and transaction 4's committed node remain.
  EXPECT_EQ(sorted(store.node_ids(EpochId(2))), (std::vector<uint64_t>{kept.value, earlier.value}));
  EXPECT_EQ(sorted(store.nodes_by_label("L")), (std::vector<uint64_t>{kept.value, earlier.value}));
  EXPECT_TRUE(store.edges_from(kept, Direction::Outgoing).empty());
  EXPECT_TRUE(store.edges_from(n, Direction::Incoming).empty());
  EXPECT_EQ(store.node_property(n, "p", ReadView{kE0, TxId(4)}), std::nullopt);
  EXPECT_EQ(store.edge_property(e, "w", ReadView{kE0, TxId(4)}), std::nullopt);
  EXPECT_FALSE(store.has_pending_node_changes(TxId(4)));
  EXPECT_EQ(store.unsettled_edge_count(), 0u);
  EXPECT_EQ(store.edge_count(EpochId(2)), 0u);
}

TEST(StoreLpgStoreTest, SnapshotEnumeration) {
  LpgStore store;
  std::vector<NodeId> nodes;
  // Creates ids 0 to 19 and then deletes id 3, leaving 19 visible.
  for (int i = 0; i < 20; ++i) nodes.push_back(store.create_node_versioned({}, kE0, kNoTransaction));
  store.delete_node_at_epoch(nodes[3], kE0);
  std::vector<EdgeId> edges;
  for (int i = 0; i < 12; ++i) {
    // These are the store's first edges, so edge i gets id i. The weight check below relies on
    // this, expecting weight = id * 0.5.
    EdgeId e = store.create_edge_versioned(nodes[0], nodes[i + 1], "R", kE0, kNoTransaction);
    store.set_edge_property(e, "w", Value::floating(i * 0.5));
    edges.push_back(e);
  }
  // Deleting one of the twelve leaves eleven visible.
  store.delete_edge_at_epoch(edges[2], kE0);

  std::vector<uint64_t> visible;
  // Node ids arrive in ascending order and skip the deleted node.
  store.for_each_node_id(kE0, [&](NodeId id) { visible.push_back(id.value); });
  EXPECT_EQ(visible.size(), 19u);
  EXPECT_TRUE(std::is_sorted(visible.begin(), visible.end()));
  EXPECT_EQ(std::count(visible.begin(), visible.end(), nodes[3].value), 0);

  std::vector<std::pair<uint64_t, uint64_t>> out;
  {
    auto adjacency = store.read_adjacency(Direction::Outgoing);
    auto weights = store.read_edge_property("w", kAll);
    adjacency.for_each(nodes[0], [&](NodeId dst, EdgeId e) {
      out.emplace_back(dst.value, e.value);
      ASSERT_NE(weights.get(e), nullptr);
      EXPECT_EQ(*weights.get(e), Value::floating(static_cast<double>(e.value) * 0.5));
    });
    // raw_size still counts the deleted edge, while for_each skipped it and visited eleven.
    EXPECT_EQ(adjacency.raw_size(nodes[0]), 12u);
    // A reader for a key that was never set returns nullptr for every edge.
    EXPECT_EQ(store.read_edge_property("absent", kAll).get(edges[0]), nullptr);
  }
  EXPECT_EQ(out, pairs(store.edges_from(nodes[0], Direction::Outgoing)));
  EXPECT_EQ(out.size(), 11u);
  std::vector<uint64_t> sources;
  // The incoming reader maps nodes[5] back to its single source, nodes[0].
  store.read_adjacency(Direction::Incoming).for_each(nodes[5], [&](NodeId src, EdgeId) { sources.push_back(src.value); });
  EXPECT_EQ(sources, (std::vector<uint64_t>{nodes[0].value}));
}

}  // namespace
}  // namespace tessarn

namespace tessarn {
namespace {

// Turns a Result into a Status by dropping the value: an ok Status on success, otherwise the
// moved-out error.
template <typename T>
Status status_of(Result<T> result) {
  if (result) return {};
  return std::move(result).error();
}

// The checked writes follow the same visibility rules as reads: a transaction's own new node is a
// valid endpoint for it but not for others, and a deleted node is one for nobody.
TEST(StoreLpgStoreTest, CheckedWritesNeedVisibleEntities) {
  LpgStore store;
  const TxId tx(7);
  NodeId live = store.create_node_versioned({}, kE0, kNoTransaction);
  // Visible at epoch 0 only to transaction tx, through the own-version rule.
  NodeId mine = store.create_node_versioned({}, EpochId(5), tx);  // not yet visible at epoch 0
  NodeId dead = store.create_node_versioned({}, kE0, kNoTransaction);
  ASSERT_TRUE(store.delete_node_at_epoch(dead, kE0));

  struct Case {
    NodeId src, dst;
    TxId tx;
    std::optional<uint64_t> missing;  // the id reported, or nullopt when the edge is created
  };
  // When both endpoints are missing, the source (99) is reported first; a dead node counts as
  // missing for every reader.
  const Case cases[] = {
      {live, live, kNoTransaction, std::nullopt}, {live, mine, tx, std::nullopt},
      {live, mine, kNoTransaction, mine.value},   {dead, live, kNoTransaction, dead.value},
      {NodeId(99), NodeId(98), tx, 99},           {live, NodeId(98), tx, 98},
  };
  for (const Case& c : cases) {
    // Each attempt reads at epoch 0, as the case's transaction or none, and writes at epoch 0.
    Result<EdgeId> created = store.create_edge_checked(c.src, c.dst, "R", ReadView{kE0, c.tx}, kE0);
    ASSERT_EQ(created.ok(), !c.missing) << c.src.value << "->" << c.dst.value;
    if (c.missing) {
      EXPECT_EQ(created.error().kind(), Error::Kind::NodeNotFound);
      EXPECT_EQ(created.error().render(), "Node not found: " + std::to_string(*c.missing));
    } else {
      EXPECT_EQ(store.edge_record(*created, kE0)->dst, c.dst);
    }
  }
  // Only the first two cases succeed, taking ids 0 and 1.
  EXPECT_EQ(store.edge_id_bound(), 2u);  // refused edges spend no id

  auto set_node = [&](NodeId id) {
    // Reads at epoch 0 with no transaction, so only committed, live entities accept the write.
    return status_of(store.write_node_property(id, "k", Value::integer(1), ReadView{kE0}, kE0, false));
  };
  auto set_edge = [&](EdgeId id) {
    return status_of(store.write_edge_property(id, "k", Value::integer(1), ReadView{kE0}, kE0, false));
  };
  EXPECT_TRUE(set_node(live).ok());
  EXPECT_EQ(set_node(dead).error().render(), "Node not found: " + std::to_string(dead.value));
  EXPECT_EQ(set_node(NodeId(42)).error().render(), "Node not found: 42");
  EXPECT_EQ(set_edge(EdgeId(42)).error().render(), "Edge not found: 42");
  // Edge 0 is the live-to-live edge from the first case.
  EXPECT_TRUE(set_edge(EdgeId(0)).ok());
  // The refused write leaves the dead node without a value.
  EXPECT_EQ(store.node_property(dead, "k", kAll), std::nullopt);
  EXPECT_EQ(store.node_property(live, "k", kAll), Value::integer(1));
}

}  // namespace
}  // namespace tessarn
