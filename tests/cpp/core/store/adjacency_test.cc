#include "core/store/adjacency.h"

#include <gtest/gtest.h>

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

TEST(StoreAdjacencyTest, HugeIdsUseTheOverflowMap) {
  ChunkedAdjacency adj;
  NodeId huge(~uint64_t{0} - 1);
  adj.add_edge(huge, NodeId(1), EdgeId(3));
  adj.add_edge(NodeId(1), huge, EdgeId(3));
  EXPECT_EQ(adj.edges_from(huge), (std::vector<AdjacencyEntry>{{NodeId(1), EdgeId(3)}}));
  EXPECT_EQ(adj.edges_from(NodeId(1)), (std::vector<AdjacencyEntry>{{huge, EdgeId(3)}}));
}

}  // namespace
}  // namespace tessarn
