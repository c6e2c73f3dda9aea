/*
 * Checks that GraphSnapshot::from_edges gives the enumerated nodes the first positions in id order
 * (1, 3, 5 become 0, 1, 2). A node reached only through an edge goes after them, where position()
 * finds it but enumerated_position() does not. Each node's out and in lists keep edge insertion
 * order.
 */
#include "algo/snapshot.h"

#include <gtest/gtest.h>

namespace tessarn::algo {
namespace {

TEST(SnapshotTest, PositionsAndAdjacencyKeepInsertionOrder) {
  // Nodes 5, 1, 3 enumerated; node 9 is only reached through an edge (a deleted node) and keeps
  // its own outgoing edge 9 -> 1.
  std::vector<SnapshotEdge> edges = {
      {NodeId(5), NodeId(3), EdgeId(0), 2.0}, {NodeId(5), NodeId(1), EdgeId(1), 4.0},
      {NodeId(1), NodeId(9), EdgeId(2), 1.5}, {NodeId(9), NodeId(1), EdgeId(3), 7.0},
      {NodeId(5), NodeId(3), EdgeId(4), 0.5},
  };
  auto g = GraphSnapshot::from_edges({NodeId(5), NodeId(1), NodeId(3)}, edges, /*weighted=*/true);
  ASSERT_EQ(g.node_count(), 3u);
  ASSERT_EQ(g.position_count(), 4u);
  EXPECT_EQ(g.id(0), NodeId(1));
  EXPECT_EQ(g.id(2), NodeId(5));
  EXPECT_EQ(g.id(3), NodeId(9));
  EXPECT_FALSE(g.is_enumerated(3));
  EXPECT_EQ(g.enumerated_position(NodeId(9)), std::nullopt);
  EXPECT_EQ(g.position(NodeId(9)), Pos(3));

  Pos five = *g.enumerated_position(NodeId(5));
  std::vector<Pos> out(g.out().neighbours(five).begin(), g.out().neighbours(five).end());
  // Node 5's edges in insertion order are 5->3, 5->1, 5->3, so the targets are positions 1, 0, 1
  // and the second slot holds weight 4.0.
  EXPECT_EQ(out, (std::vector<Pos>{1, 0, 1}));
  EXPECT_EQ(g.out().edges[g.out().begin(five) + 2], EdgeId(4));
  EXPECT_EQ(g.out().weight(g.out().begin(five) + 1), 4.0);
  EXPECT_EQ(g.out().degree(3), 1u);

  Pos one = *g.enumerated_position(NodeId(1));
  std::vector<Pos> in(g.in().neighbours(one).begin(), g.in().neighbours(one).end());
  // Node 1 is entered by 5->1 (position 2) before 9->1 (position 3).
  EXPECT_EQ(in, (std::vector<Pos>{2, 3}));

  auto unweighted = GraphSnapshot::from_edges({NodeId(5)}, edges, false);
  EXPECT_EQ(unweighted.out().weight(0), 1.0);
}

}  // namespace
}  // namespace tessarn::algo
