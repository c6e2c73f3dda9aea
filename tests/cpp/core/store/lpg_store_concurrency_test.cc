// Concurrent creators, deleters and readers on one store: ids must be unique and the counts must add
// up. Run under the sanitizer build to catch races.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/store/lpg_store.h"

namespace tessarn {
namespace {

TEST(StoreConcurrencyTest, CreatorsDeletersAndReaders) {
  auto store = LpgStore::with_config();
  constexpr int kCreators = 4;
  constexpr int kPerCreator = 3000;
  const EpochId e0(0);

  std::vector<std::vector<NodeId>> created_nodes(kCreators);
  std::vector<std::vector<EdgeId>> created_edges(kCreators);
  std::atomic<int> deleted_nodes{0};
  std::atomic<int> deleted_edges{0};
  std::atomic<bool> done{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < kCreators; ++t) {
    threads.emplace_back([&, t] {
      std::string_view label = t % 2 ? "L1" : "L0";
      NodeId previous = store->create_node_versioned({label}, e0, kNoTransaction);
      created_nodes[t].push_back(previous);
      for (int i = 1; i < kPerCreator; ++i) {
        NodeId n = store->create_node_versioned({label, "All"}, e0, kNoTransaction);
        store->set_node_property(n, "i", Value::integer(i));
        EdgeId e = store->create_edge_versioned(previous, n, i % 2 ? "ODD" : "EVEN", e0, kNoTransaction);
        store->set_edge_property(e, "w", Value::integer(i));
        created_nodes[t].push_back(n);
        created_edges[t].push_back(e);
        // Delete every tenth node and edge made by this thread.
        if (i % 10 == 0) {
          if (store->delete_node_at_epoch(n, e0)) deleted_nodes.fetch_add(1);
          if (store->delete_edge_at_epoch(e, e0)) deleted_edges.fetch_add(1);
          EXPECT_FALSE(store->delete_node_at_epoch(n, e0));
        }
        previous = n;
      }
    });
  }
  // Readers: node reads, adjacency, label index, counts and whole-graph enumeration.
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      uint64_t seen = 0;
      auto pass = [&] {
        uint64_t bound = store->node_id_bound();
        for (uint64_t id = 0; id < bound; id += 97) {
          if (auto node = store->get_node_at_epoch(NodeId(id), e0)) seen += node->labels.size();
          seen += store->edges_from(NodeId(id), Direction::Both).size();
        }
        seen += store->nodes_by_label(r ? "L0" : "All").size() + store->node_count(e0) + store->edge_count(e0);
        auto adjacency = store->read_adjacency(Direction::Outgoing);
        store->for_each_node_id(e0, [&](NodeId id) { adjacency.for_each(id, [&](NodeId, EdgeId) { ++seen; }); });
      };
      while (!done.load()) pass();
      pass();  // at least one pass over the finished graph, however the threads were scheduled
      EXPECT_GT(seen, 0u);
    });
  }
  for (int t = 0; t < kCreators; ++t) threads[t].join();
  done.store(true);
  for (size_t t = kCreators; t < threads.size(); ++t) threads[t].join();

  std::vector<uint64_t> node_ids, edge_ids;
  for (auto& v : created_nodes)
    for (NodeId id : v) node_ids.push_back(id.value);
  for (auto& v : created_edges)
    for (EdgeId id : v) edge_ids.push_back(id.value);
  std::sort(node_ids.begin(), node_ids.end());
  std::sort(edge_ids.begin(), edge_ids.end());
  // Unique and dense: exactly 0..n-1.
  for (size_t i = 0; i < node_ids.size(); ++i) ASSERT_EQ(node_ids[i], i);
  for (size_t i = 0; i < edge_ids.size(); ++i) ASSERT_EQ(edge_ids[i], i);

  const uint64_t total_nodes = kCreators * kPerCreator;
  const uint64_t total_edges = kCreators * (kPerCreator - 1);
  EXPECT_EQ(deleted_nodes.load(), kCreators * ((kPerCreator - 1) / 10));
  EXPECT_EQ(store->node_count(e0), total_nodes - deleted_nodes.load());
  EXPECT_EQ(store->edge_count(e0), total_edges - deleted_edges.load());
  EXPECT_EQ(store->node_ids(e0).size(), store->node_count(e0));
  EXPECT_EQ(store->nodes_by_label("All").size() + kCreators, store->node_count(e0));
  EXPECT_EQ(store->nodes_by_label("L0").size() + store->nodes_by_label("L1").size(), store->node_count(e0));
  EXPECT_EQ(store->label_count(), 3u);
  uint64_t listed = 0;
  for (uint64_t id : node_ids) listed += store->edges_from(NodeId(id), Direction::Outgoing).size();
  EXPECT_EQ(listed, store->edge_count(e0));
}

}  // namespace
}  // namespace tessarn

namespace tessarn {
namespace {

// Node deletion (mark, then delete the node's edges) racing with checked edge creation and
// property writes: whatever the interleaving, no visible edge may touch a deleted node and no
// deleted node may keep a property.
TEST(StoreConcurrencyTest, DeletionNeverLeavesDanglingEdgesOrProperties) {
  auto store = LpgStore::with_config();
  constexpr int kNodes = 2000;
  for (int i = 0; i < kNodes; ++i) store->create_node_versioned({}, EpochId(0), kNoTransaction);
  std::atomic<bool> done{false};
  std::thread deleter([&] {
    for (int i = 0; i < kNodes; i += 2) {
      store->delete_node_at_epoch(NodeId(i), EpochId(0));
      for (EdgeId e : store->node_edges(NodeId(i), ReadView{EpochId(0)})) store->delete_edge_at_epoch(e, EpochId(0));
    }
    done = true;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Capped, so a starved deleter cannot let the writers grow the graph without bound.
      for (uint64_t i = w, n = 0; !done && n < 50000; i = (i + 7) % kNodes, ++n) {
        (void)store->create_edge_checked(NodeId(i), NodeId((i + 1) % kNodes), "R", ReadView{EpochId(0)}, EpochId(0));
        (void)store->write_node_property(NodeId(i), "p", Value::integer(1), ReadView{EpochId(0)}, EpochId(0), false);
      }
    });
  }
  deleter.join();
  for (auto& t : writers) t.join();

  const EpochId e0(0);
  for (int i = 0; i < kNodes; ++i) {
    NodeId n(i);
    bool alive = store->node_visible_at(n, e0);
    EXPECT_EQ(alive, i % 2 == 1);
    if (alive) continue;
    EXPECT_TRUE(store->edges_from(n, Direction::Both).empty()) << i;
    EXPECT_EQ(store->node_property(n, "p", ReadView::everything_committed()), std::nullopt) << i;
  }
  for (uint64_t e = 0; e < store->edge_id_bound(); ++e) {
    if (auto slot = store->edge_record(EdgeId(e), e0)) {
      EXPECT_TRUE(store->node_visible_at(slot->src, e0) && store->node_visible_at(slot->dst, e0)) << e;
    }
  }
}

}  // namespace
}  // namespace tessarn
