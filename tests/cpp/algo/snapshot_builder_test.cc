#include "algo/snapshot_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <thread>

#include "engine/database.h"
#include "engine/transaction.h"

namespace tessarn::algo {
namespace {

const EpochId kE0(0);

NodeId add_node(LpgStore& s) { return s.create_node_versioned({}, kE0, kNoTransaction); }
EdgeId add_edge(LpgStore& s, NodeId a, NodeId b) { return s.create_edge_versioned(a, b, "R", kE0, kNoTransaction); }

// Everything a snapshot holds, position by position, for comparing two snapshots.
struct Flat {
  size_t node_count;
  std::vector<NodeId> ids;
  std::vector<uint64_t> out_offsets, in_offsets;
  std::vector<Pos> out_targets, in_targets;
  std::vector<EdgeId> out_edges, in_edges;
  std::vector<double> out_weights, in_weights;
  bool operator==(const Flat&) const = default;
};
// A build that must succeed.
GraphSnapshot built(const LpgStore& store, std::optional<std::string_view> weight,
                    const ReadView& view = ReadView{kE0}) {
  Result<GraphSnapshot> g = build_snapshot(store, weight, view);
  EXPECT_TRUE(g.ok()) << g.error().render();
  return g.ok() ? std::move(g).value() : GraphSnapshot();
}
std::shared_ptr<const GraphSnapshot> cached(SnapshotCache& cache, const LpgStore& store,
                                            std::optional<std::string_view> weight, const ReadView& view) {
  auto g = cache.get(store, weight, view);
  EXPECT_TRUE(g.ok()) << g.error().render();
  return g.ok() ? *g : nullptr;
}

Flat flat(const GraphSnapshot& g) {
  return {g.node_count(),     g.ids(),          g.out().offsets, g.in().offsets,  g.out().targets,
          g.in().targets,     g.out().edges,    g.in().edges,    g.out().weights, g.in().weights};
}

TEST(SnapshotBuilderTest, VisibleNodesEdgesThroughDeletedNodesAndWeights) {
  LpgStore store;
  NodeId a = add_node(store), b = add_node(store), c = add_node(store), d = add_node(store), e = add_node(store);
  EdgeId ab = add_edge(store, a, b);
  EdgeId ad = add_edge(store, a, d);
  EdgeId dc = add_edge(store, d, c);
  EdgeId gone = add_edge(store, b, c);
  EdgeId ca = add_edge(store, c, a);
  EdgeId aa = add_edge(store, a, a);
  store.set_edge_property(ab, "w", Value::integer(5));
  store.set_edge_property(ad, "w", Value::floating(2.5));
  store.set_edge_property(dc, "w", Value::string("7"));
  store.set_edge_property(aa, "w", Value::floating(-1.0));
  ASSERT_TRUE(store.delete_edge_at_epoch(gone, kE0));
  ASSERT_TRUE(store.delete_node_at_epoch(d, kE0));  // its edges stay
  ASSERT_TRUE(store.delete_node_at_epoch(e, kE0));  // no edges: not in the snapshot at all

  GraphSnapshot g = built(store, "w");
  ASSERT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.ids(), (std::vector<NodeId>{a, b, c, d}));
  EXPECT_EQ(g.position(e), std::nullopt);
  EXPECT_EQ(g.enumerated_position(d), std::nullopt);
  // a: a->b (5), a->d (2.5), a->a (-1); b: nothing (b->c deleted); c: c->a (absent: 1); d: d->c
  // (a string: 1).
  EXPECT_EQ(g.out().offsets, (std::vector<uint64_t>{0, 3, 3, 4, 5}));
  EXPECT_EQ(g.out().targets, (std::vector<Pos>{1, 3, 0, 0, 2}));
  EXPECT_EQ(g.out().edges, (std::vector<EdgeId>{ab, ad, aa, ca, dc}));
  EXPECT_EQ(g.out().weights, (std::vector<double>{5.0, 2.5, -1.0, 1.0, 1.0}));
  EXPECT_TRUE(g.has_negative_weight());
  // Incoming edges by creation order: a gets c->a (edge 4) before a->a (edge 5).
  EXPECT_EQ(g.in().edges, (std::vector<EdgeId>{ca, aa, ab, dc, ad}));

  GraphSnapshot plain = built(store, std::nullopt);
  EXPECT_FALSE(plain.weighted());
  EXPECT_EQ(plain.out().weight(0), 1.0);
  EXPECT_EQ(plain.out().targets, g.out().targets);

  EXPECT_EQ(built(LpgStore(), std::nullopt).position_count(), 0u);
}

TEST(SnapshotBuilderTest, SparseIdsFromReplay) {
  // Replayed ids can be far apart; lookups fall back to hash maps instead of huge tables.
  LpgStore store;
  const NodeId far(3'000'000'000ull), near(2);
  store.create_node_with_id(far, {});
  store.create_node_with_id(near, {});
  store.create_edge_with_id(EdgeId(9'000'000'000ull), far, near, "R");
  store.create_edge_with_id(EdgeId(1), near, NodeId(7'000'000'000ull), "R");  // endpoint unchecked
  store.set_edge_property(EdgeId(9'000'000'000ull), "w", Value::integer(4));
  GraphSnapshot g = built(store, "w");
  EXPECT_EQ(g.ids(), (std::vector<NodeId>{near, far, NodeId(7'000'000'000ull)}));
  EXPECT_EQ(g.node_count(), 2u);
  EXPECT_EQ(g.out().weights, (std::vector<double>{1.0, 4.0}));
  EXPECT_EQ(g.enumerated_position(far), Pos(1));
  EXPECT_EQ(g.in().edges, (std::vector<EdgeId>{EdgeId(9'000'000'000ull), EdgeId(1)}));
}

// Large enough for the walk to be split over workers; checked list by list against the store.
TEST(SnapshotBuilderTest, LargeGraphMatchesTheStoreListByList) {
  LpgStore store;
  const uint64_t n = 20000, m = 300000;
  for (uint64_t i = 0; i < n; ++i) add_node(store);
  std::mt19937_64 rng(11);
  for (uint64_t e = 0; e < m; ++e) add_edge(store, NodeId(rng() % n), NodeId(rng() % (n + 50)));  // some to no node
  for (uint64_t e = 0; e < m; e += 17) store.delete_edge_at_epoch(EdgeId(e), kE0);
  for (uint64_t v = 0; v < n; v += 13) store.delete_node_at_epoch(NodeId(v), kE0);

  GraphSnapshot g = built(store, std::nullopt);
  std::vector<NodeId> visible = store.node_ids(kE0);
  std::sort(visible.begin(), visible.end());
  ASSERT_EQ(g.node_count(), visible.size());
  EXPECT_TRUE(std::equal(visible.begin(), visible.end(), g.ids().begin()));
  std::vector<uint8_t> reached(g.position_count(), 0);
  for (Pos p = 0; p < g.position_count(); ++p) {
    std::vector<AdjacencyEntry> expected = store.edges_from(g.id(p), Direction::Outgoing);
    ASSERT_EQ(g.out().degree(p), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      uint64_t slot = g.out().begin(p) + k;
      ASSERT_EQ(g.id(g.out().targets[slot]), expected[k].neighbour);
      ASSERT_EQ(g.out().edges[slot], expected[k].edge);
      // Positions beyond the enumerated ones appear in the order they are first reached.
      Pos q = g.out().targets[slot];
      if (!g.is_enumerated(q) && !reached[q]) {
        EXPECT_TRUE(q == g.node_count() || reached[q - 1]);
        reached[q] = 1;
      }
    }
  }
  for (Pos q = static_cast<Pos>(g.node_count()); q < g.position_count(); ++q) EXPECT_TRUE(reached[q]);
}

// Every change commits at an epoch of its own, so a snapshot is reused exactly while the epoch is
// the same.
TEST(SnapshotBuilderTest, CacheReusesWhileTheEpochIsTheSame) {
  auto store = LpgStore::with_config();
  auto manager = TransactionManager::create(store);
  auto direct = Transaction::direct(store, manager);
  NodeId a = *direct->create_node({}, {}), b = *direct->create_node({}, {});
  EdgeId ab = *direct->create_edge(a, b, "R", {});
  auto now = [&] { return ReadView{manager->current_epoch()}; };
  SnapshotCache cache;
  auto first = cached(cache, *store, "w", now());
  EXPECT_EQ(cached(cache, *store, "w", now()).get(), first.get());  // unchanged: the same snapshot
  auto plain = cached(cache, *store, std::nullopt, now());
  EXPECT_NE(plain.get(), first.get());  // one per weight property
  EXPECT_EQ(cached(cache, *store, std::nullopt, now()).get(), plain.get());

  // Every kind of change is seen, and the rebuilt snapshot equals a fresh build.
  std::vector<std::function<void()>> changes = {
      [&] { ASSERT_TRUE(direct->set_edge_property(ab, "w", Value::floating(3.0)).ok()); },
      [&] { ASSERT_TRUE(direct->create_edge(b, a, "R", {}).ok()); },
      [&] { *direct->create_node({}, {}); },
      [&] { ASSERT_TRUE(*direct->remove_edge_property(ab, "w")); },
      [&] { ASSERT_TRUE(*direct->delete_edge(ab)); },
      [&] { ASSERT_TRUE(*direct->delete_node(b, false)); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    auto before = cached(cache, *store, "w", now());
    changes[i]();
    auto after = cached(cache, *store, "w", now());
    EXPECT_NE(after.get(), before.get());
    EXPECT_TRUE(flat(*after) == flat(built(*store, "w", now())));
  }
  // An open transaction's changes are not committed: the cached snapshot stays right.
  auto tx = Transaction::begin(store, manager);
  auto kept = cached(cache, *store, "w", now());
  ASSERT_TRUE(tx->create_edge(a, a, "R", {}).ok());
  EXPECT_EQ(cached(cache, *store, "w", now()).get(), kept.get());
  EXPECT_TRUE(flat(*kept) == flat(built(*store, "w", now())));
}

// Each database has its own cache, shared by every caller of that database.
TEST(SnapshotBuilderTest, ConcurrentCallersShareOneSnapshot) {
  std::shared_ptr<TessarnDB> db = *TessarnDB::with_config(Config::in_memory());
  std::shared_ptr<TessarnDB> other = *TessarnDB::with_config(Config::in_memory());
  const std::shared_ptr<LpgStore>& store = db->store();
  for (int i = 0; i < 200; ++i) add_node(*store);
  for (uint64_t i = 0; i < 1000; ++i) add_edge(*store, NodeId(i % 200), NodeId((i * 7) % 200));
  const std::shared_ptr<SnapshotCache>& cache = db->snapshot_cache();
  ASSERT_NE(cache, nullptr);
  EXPECT_NE(other->snapshot_cache(), cache);
  std::vector<std::shared_ptr<const GraphSnapshot>> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] { got[t] = *cache->get(*store, std::nullopt, ReadView{kE0}); });
  }
  for (auto& t : threads) t.join();
  for (auto& s : got) EXPECT_EQ(s.get(), got[0].get());
  EXPECT_EQ(got[0]->edge_count(), 1000u);
}

// A NaN number would make the algorithms disagree: it is refused naming the edge and the property,
// whether the ids are dense or sparse, and only for edges the snapshot holds.
TEST(SnapshotBuilderTest, NaNWeightsAreRefusedNamingTheEdge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint64_t first_id : {uint64_t{0}, uint64_t{5'000'000'000}}) {
    SCOPED_TRACE(first_id);
    LpgStore store;
    NodeId a = add_node(store), b = add_node(store);
    EdgeId ok(first_id), dropped(first_id + 3), bad(first_id + 7);
    store.create_edge_with_id(ok, a, b, "R");
    store.create_edge_with_id(dropped, a, a, "R");
    store.create_edge_with_id(bad, b, a, "R");
    store.set_edge_property(ok, "w", Value::floating(2.0));
    store.set_edge_property(bad, "w", Value::floating(nan));
    store.set_edge_property(dropped, "c", Value::floating(nan));
    ASSERT_TRUE(store.delete_edge_at_epoch(dropped, kE0));

    const std::string expected = "Invalid value: property 'w' of edge " + std::to_string(bad.value) + " is NaN";
    Result<GraphSnapshot> g = build_snapshot(store, "w");
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().kind(), Error::Kind::InvalidValue);
    EXPECT_EQ(g.error().render(), expected);
    SnapshotCache cache;
    auto failed = cache.get(store, "w", ReadView{kE0});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().render(), expected);
    // Other properties, and no property, are unaffected; the deleted edge's NaN is never read.
    EXPECT_EQ(built(store, "c").out().weights, (std::vector<double>{1.0, 1.0}));
    EXPECT_TRUE(build_snapshot(store, std::nullopt).ok());
    GraphSnapshot plain = built(store, std::nullopt);
    auto costs = read_edge_numbers(store, plain.out().edges, "c", 0.0);
    ASSERT_TRUE(costs.ok());
    EXPECT_EQ(*costs, (std::vector<double>{0.0, 0.0}));
    EXPECT_FALSE(read_edge_numbers(store, plain.out().edges, "w", 0.0).ok());

    // The failure is not kept: mending the value gives a snapshot.
    store.set_edge_property(bad, "w", Value::integer(3));
    auto mended = cached(cache, store, "w", ReadView{kE0});
    ASSERT_NE(mended, nullptr);
    EXPECT_EQ(mended->out().weights, (std::vector<double>{2.0, 3.0}));
  }
}

TEST(SnapshotBuilderTest, EdgeNumbersFollowTheWeightRuleWithTheirFallback) {
  LpgStore store;
  NodeId a = add_node(store), b = add_node(store);
  std::vector<EdgeId> edges;
  const std::vector<std::optional<Value>> values = {Value::integer(-4), Value::floating(0.5), Value::string("3"),
                                                    Value::boolean(true), std::nullopt,
                                                    Value::floating(std::numeric_limits<double>::infinity())};
  for (const auto& v : values) {
    edges.push_back(add_edge(store, a, b));
    if (v) store.set_edge_property(edges.back(), "p", *v);
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(*read_edge_numbers(store, edges, "p", 0.0), (std::vector<double>{-4.0, 0.5, 0.0, 0.0, 0.0, inf}));
  EXPECT_EQ(*read_edge_numbers(store, edges, "p", 1.0), (std::vector<double>{-4.0, 0.5, 1.0, 1.0, 1.0, inf}));
  EXPECT_EQ(*read_edge_numbers(store, edges, "none", 1.0), std::vector<double>(values.size(), 1.0));
}

}  // namespace
}  // namespace tessarn::algo
