#include "core/store/adjacency.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace tessarn {
namespace {

std::vector<uint64_t> edge_ids(const std::vector<AdjacencyEntry>& entries) {
  std::vector<uint64_t> out;
  for (const auto& e : entries) out.push_back(e.edge.value);
  return out;
}

TEST(StoreAdjacencyTest, UnknownNodeIsEmptyAndMarkingCreatesNothing) {
  ChunkedAdjacency adj;
  EXPECT_TRUE(adj.edges_from(NodeId(7)).empty());
  adj.mark_deleted(NodeId(7), EdgeId(1));
  EXPECT_EQ(adj.find_locked(NodeId(7)), nullptr);
  // A later list for that node starts without deleted marks: edge 1 is listed.
  adj.add_edge(NodeId(7), NodeId(8), EdgeId(1));
  EXPECT_EQ(edge_ids(adj.edges_from(NodeId(7))), (std::vector<uint64_t>{1}));
}

TEST(StoreAdjacencyTest, InsertionOrderAndDeletedMarks) {
  ChunkedAdjacency adj;
  adj.add_edge(NodeId(1), NodeId(2), EdgeId(10));
  adj.add_edge(NodeId(1), NodeId(3), EdgeId(11));
  adj.add_edge(NodeId(1), NodeId(2), EdgeId(12));
  EXPECT_EQ(adj.edges_from(NodeId(1)),
            (std::vector<AdjacencyEntry>{{NodeId(2), EdgeId(10)}, {NodeId(3), EdgeId(11)}, {NodeId(2), EdgeId(12)}}));
  adj.mark_deleted(NodeId(1), EdgeId(11));
  EXPECT_EQ(edge_ids(adj.edges_from(NodeId(1))), (std::vector<uint64_t>{10, 12}));
  adj.mark_deleted(NodeId(1), EdgeId(11));
  adj.mark_deleted(NodeId(1), EdgeId(99));  // not listed: harmless
  EXPECT_EQ(edge_ids(adj.edges_from(NodeId(1))), (std::vector<uint64_t>{10, 12}));
}

TEST(StoreAdjacencyTest, ListsBeyondTheInlineEntriesKeepOrder) {
  ChunkedAdjacency adj;
  std::vector<uint64_t> expected;
  for (uint64_t i = 0; i < 100; ++i) {
    adj.add_edge(NodeId(5), NodeId(i), EdgeId(1000 + i));
    expected.push_back(1000 + i);
    // Crossing the inline capacity (8) and each doubling must keep every entry.
    if (i == 7 || i == 8 || i == 16 || i == 99) {
      EXPECT_EQ(edge_ids(adj.edges_from(NodeId(5))), expected);
    }
  }
  adj.mark_deleted(NodeId(5), EdgeId(1000));
  expected.erase(expected.begin());
  EXPECT_EQ(edge_ids(adj.edges_from(NodeId(5))), expected);
}

// Types stay one id while every entry shares it and become an array at the first other type,
// through growth, bulk additions and reservations, with the entries unchanged. The first edge is
// marked deleted after the first step: the mark travels with every later reallocation.
TEST(StoreAdjacencyTest, EntryTypesThroughUniformAndMixedLists) {
  struct Step {
    uint32_t type;
    uint32_t count;
    bool bulk;
  };
  const std::vector<std::vector<Step>> shapes = {
      {{3, 1, false}},
      {{3, 40, false}},
      {{3, 5, true}, {3, 7, false}},
      {{3, 5, false}, {4, 1, false}},
      {{0, 2, false}, {7, 30, true}, {0, 3, false}},
      {{5, 1, false}, {6, 1, false}, {5, 50, false}},
      {{2, 64, true}, {9, 64, true}},
  };
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    ChunkedAdjacency adj;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> expected;  // neighbour, edge, type
    uint64_t next_edge = 100;
    bool first_step = true;
    for (const Step& step : shapes[shape]) {
      if (step.bulk) {
        std::vector<NodeId> nodes(step.count, NodeId(1));
        std::vector<NodeId> neighbours;
        for (uint32_t k = 0; k < step.count; ++k) neighbours.push_back(NodeId(k + 2));
        adj.add_edges(nodes, neighbours, EdgeId(next_edge), step.type, 2);
        for (uint32_t k = 0; k < step.count; ++k) expected.emplace_back(k + 2, next_edge + k, step.type);
        next_edge += step.count;
      } else {
        for (uint32_t k = 0; k < step.count; ++k, ++next_edge) {
          adj.add_edge(NodeId(1), NodeId(next_edge % 13), EdgeId(next_edge), step.type);
          expected.emplace_back(next_edge % 13, next_edge, step.type);
        }
      }
      if (first_step) adj.mark_deleted(NodeId(1), EdgeId(100));
      first_step = false;
    }
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> listed;
    const AdjacencyList* list = adj.find_locked(NodeId(1));
    ASSERT_NE(list, nullptr);
    const AdjacencyTypes types = list->type_ids();
    ASSERT_EQ(list->size(), expected.size());
    for (uint32_t i = 0; i < list->size(); ++i) EXPECT_EQ(types[i], std::get<2>(expected[i])) << "shape " << shape;
    EXPECT_TRUE(list->is_deleted(EdgeId(100)));
    EXPECT_FALSE(list->is_deleted(EdgeId(101)));
    expected.erase(expected.begin());
    list->for_each_typed([&](NodeId n, EdgeId e, uint32_t type) { listed.emplace_back(n.value, e.value, type); });
    EXPECT_EQ(listed, expected) << "shape " << shape;
  }
}

// A bulk addition cuts the buffers of the lists it starts from one block, side by side; lists that
// had entries before grow as usual. Every list keeps its own entries through later growth, marks,
// other types and a second bulk addition, and each buffer is freed once (under the sanitizers).
TEST(StoreAdjacencyTest, BulkListsSharingOneBlock) {
  ChunkedAdjacency adj;
  std::map<uint64_t, std::vector<AdjacencyEntry>> expected;
  uint64_t next_edge = 0;
  auto one = [&](uint64_t node, uint32_t type) {
    const AdjacencyEntry e{NodeId(node + 1000), EdgeId(next_edge++)};
    adj.add_edge(NodeId(node), e.neighbour, e.edge, type);
    expected[node].push_back(e);
  };
  auto bulk = [&](uint64_t from, uint64_t to) {
    std::vector<NodeId> nodes, neighbours;
    for (uint64_t n = from; n < to; ++n) {
      for (uint64_t k = 0; k < n % 5; ++k) {
        nodes.push_back(NodeId(n));
        neighbours.push_back(NodeId(n * 10 + k));
      }
    }
    std::vector<size_t> order(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) order[i] = (i * 7) % nodes.size();  // not grouped by node
    std::vector<NodeId> shuffled_nodes, shuffled_neighbours;
    for (size_t i : order) {
      shuffled_nodes.push_back(nodes[i]);
      shuffled_neighbours.push_back(neighbours[i]);
    }
    const uint64_t first = next_edge;
    adj.add_edges(shuffled_nodes, shuffled_neighbours, EdgeId(first), 0, to);
    for (size_t i = 0; i < shuffled_nodes.size(); ++i)
      expected[shuffled_nodes[i].value].push_back(AdjacencyEntry{shuffled_neighbours[i], EdgeId(first + i)});
    next_edge += shuffled_nodes.size();
  };
  for (uint64_t n = 0; n < 60; n += 6) one(n, 0);  // lists that exist before the bulk addition
  bulk(0, 60);
  for (uint64_t n = 1; n < 60; n += 4) one(n, 0);  // growth out of the block
  for (uint64_t n = 2; n < 60; n += 5) one(n, 9);  // another type
  for (uint64_t n = 3; n < 60; n += 5) {           // a deleted entry
    if (expected[n].empty()) continue;
    adj.mark_deleted(NodeId(n), expected[n].front().edge);
    expected[n].erase(expected[n].begin());
  }
  bulk(40, 90);  // lists of the first block and new ones
  for (uint64_t n = 0; n < 90; ++n) EXPECT_EQ(adj.edges_from(NodeId(n)), expected[n]) << "node " << n;
}

// A list far beyond the others lives in the overflow map; entries keep ids up to 48 bits whole
// (the high halves stored apart from the low ones).
TEST(StoreAdjacencyTest, HugeIdsUseTheOverflowMap) {
  ChunkedAdjacency adj;
  NodeId huge(~uint64_t{0} - 1);
  const NodeId widest(PackedAdjacencyEntry::kIdLimit - 1);
  const EdgeId wide_edge((uint64_t{0xBEEF} << 32) | 0x12345678);
  adj.add_edge(huge, NodeId(1), EdgeId(3));
  adj.add_edge(NodeId(1), widest, wide_edge);
  adj.add_edge(NodeId(1), NodeId(uint64_t{1} << 32), EdgeId(4));
  EXPECT_EQ(adj.edges_from(huge), (std::vector<AdjacencyEntry>{{NodeId(1), EdgeId(3)}}));
  EXPECT_EQ(adj.edges_from(NodeId(1)),
            (std::vector<AdjacencyEntry>{{widest, wide_edge}, {NodeId(uint64_t{1} << 32), EdgeId(4)}}));
}

}  // namespace
}  // namespace tessarn
