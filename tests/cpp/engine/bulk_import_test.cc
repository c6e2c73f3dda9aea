/*
 * Exercises TessarnDB::import_batches. Node batches get consecutive id ranges, reported per batch
 * in ImportedIds. Edge batches name their endpoints either by position among the import's new
 * nodes or by existing node id. A refused import leaves nodes, edges and the epoch as they were,
 * and a persistent import comes back on reopening through the log alone.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/database.h"

namespace tessarn {
namespace {

// Gives a path under the system temp directory, in a subdirectory named after the process id, with
// any leftover removed; the path itself is not created here.
std::filesystem::path temp_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("tessarn_bulk_test_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

// The i-th value is meant for the i-th entity of its batch, as the sparse column below relies on.
ImportColumn ints(const char* key, std::vector<int64_t> values) {
  ImportColumn column{key, {}};
  for (int64_t v : values) column.values.push_back(Value::integer(v));
  return column;
}

TEST(BulkImportTest, BatchesGetConsecutiveIdsAndNewNodePositionsResolve) {
  auto db = *TessarnDB::with_config(Config::in_memory());
  NodeId before = *db->create_node({});
  ImportColumn sparse = ints("v", {7, 0, 9});
  sparse.values[1] = Value();  // no property for the second node
  std::vector<NodeBatch> nodes{NodeBatch{{"A"}, 3, {sparse}}, NodeBatch{{"B", "C"}, 2, {}}};
  // Positions 0..4 are this import's nodes; position 4 is the second node of batch two.
  std::vector<EdgeBatch> edges{EdgeBatch{"R", {0, 4}, {4, 1}, true, {ints("w", {1, 2})}}};
  auto ids = db->import_batches(nodes, edges);
  ASSERT_TRUE(ids.ok()) << ids.error().render();
  ASSERT_EQ(ids->first_node.size(), 2u);
  // Batch one takes the three ids right after the node created first, so batch two starts three
  // further on: with before = 0 they are 1 and 4.
  EXPECT_EQ(ids->first_node[0].value, before.value + 1);
  EXPECT_EQ(ids->first_node[1].value, before.value + 4);
  EXPECT_EQ(db->node_count(), 6u);

  Node first = *db->get_node(ids->first_node[0]);
  EXPECT_EQ(first.labels, std::vector<std::string>{"A"});
  EXPECT_EQ(first.get_property("v")->as_int64(), 7);
  EXPECT_EQ(db->get_node(NodeId(ids->first_node[0].value + 1))->get_property("v"), nullptr);
  EXPECT_EQ(db->get_node(NodeId(ids->first_node[1].value + 1))->labels.size(), 2u);

  Edge e0 = *db->get_edge(ids->first_edge[0]);
  EXPECT_EQ(e0.src, ids->first_node[0]);
  // Edge 0 joins positions 0 and 4, and position 4 is the second node of batch two, so its target
  // is first_node[1] + 1.
  EXPECT_EQ(e0.dst, NodeId(ids->first_node[1].value + 1));
  Edge e1 = *db->get_edge(EdgeId(ids->first_edge[0].value + 1));
  EXPECT_EQ(e1.src, NodeId(ids->first_node[1].value + 1));
  EXPECT_EQ(e1.dst, NodeId(ids->first_node[0].value + 1));
  // Ids handed out afterwards continue past the import.
  EXPECT_EQ(db->create_node({})->value, before.value + 6);
}

TEST(BulkImportTest, AMissingEndpointCreatesNothing) {
  auto db = *TessarnDB::with_config(Config::in_memory());
  NodeId a = *db->create_node({});
  EpochId epoch = db->tx_manager()->current_epoch();
  std::vector<NodeBatch> nodes{NodeBatch{{"N"}, 2, {}}};
  // The first batch gives existing ids (flag false), and 12345 was never created; the second gives
  // positions (flag true), but position 7 lies beyond the two nodes imported.
  std::vector<EdgeBatch> edges{EdgeBatch{"R", {a.value, a.value}, {a.value, 12345}, false, {}},
                               EdgeBatch{"R", {0}, {7}, true, {}}};
  auto failed = db->import_batches(nodes, std::span(edges).first(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), Error::Kind::NodeNotFound);
  auto beyond = db->import_batches(nodes, std::span(edges).subspan(1));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(db->node_count(), 1u);
  EXPECT_EQ(db->edge_count(), 0u);
  // Not even an epoch is spent on a refused import, and no edge is left linked to a.
  EXPECT_EQ(db->tx_manager()->current_epoch(), epoch);
  EXPECT_TRUE(db->store()->edges_from(a, Direction::Outgoing).empty());
}

TEST(BulkImportTest, AnImportIsLoggedAndReplayed) {
  auto dir = temp_dir("replay");
  std::vector<NodeBatch> nodes{NodeBatch{{"N"}, 4, {ints("k", {10, 11, 12, 13})}}};
  std::vector<EdgeBatch> edges{EdgeBatch{"NEXT", {0, 1, 2}, {1, 2, 3}, true, {ints("w", {5, 6, 7})}}};
  ImportedIds ids;
  {
    auto db = *TessarnDB::with_config(Config::persistent(dir));
    ids = *db->import_batches(nodes, edges);
    // Dropped without close(): only the log can bring the import back.
  }
  auto db = *TessarnDB::with_config(Config::persistent(dir));
  EXPECT_EQ(db->node_count(), 4u);
  EXPECT_EQ(db->edge_count(), 3u);
  // The edges pair position i with i + 1, so the third edge, first_edge + 2, runs from node 2 to
  // node 3 of the import.
  Edge last = *db->get_edge(EdgeId(ids.first_edge[0].value + 2));
  EXPECT_EQ(last.src, NodeId(ids.first_node[0].value + 2));
  EXPECT_EQ(last.dst, NodeId(ids.first_node[0].value + 3));
  EXPECT_EQ(db->get_node(NodeId(ids.first_node[0].value + 3))->get_property("k")->as_int64(), 13);
  EXPECT_TRUE(db->close().ok());
  // Removes the per-process directory that temp_dir placed dir under.
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tessarn
