#include "engine/database.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace tessarn {
namespace {

std::filesystem::path temp_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("tessarn_db_test_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(DatabaseTest, ConfigurationsAndMemoryBudget) {
  Config mem = Config::in_memory();
  EXPECT_FALSE(mem.path || mem.memory_limit || mem.spill_path || mem.wal_enabled);
  EXPECT_FALSE(mem.buffer_manager_config().spill_path);

  Config disk = Config::persistent("/data/db");
  EXPECT_TRUE(disk.wal_enabled);
  EXPECT_EQ(disk.buffer_manager_config().spill_path, std::filesystem::path("/data/db/spill"));
  disk.spill_path = "/fast";
  disk.memory_limit = 1000;
  BufferManagerConfig budget = disk.buffer_manager_config();
  EXPECT_EQ(budget.spill_path, std::filesystem::path("/fast"));
  EXPECT_EQ(budget.budget, 1000u);

  Config limited;
  limited.memory_limit = 1000;
  auto db = TessarnDB::with_config(limited);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->buffer_manager()->hard_limit(), 950u);
  EXPECT_EQ((*db)->tx_manager()->current_epoch(), EpochId(0));
}

TEST(DatabaseTest, DirectOperationsInMemory) {
  // wal_enabled without a path still opens in memory.
  Config config;
  config.wal_enabled = true;
  auto opened = TessarnDB::with_config(config);
  ASSERT_TRUE(opened.ok());
  TessarnDB& db = **opened;
  const std::string_view person[] = {"Person"};
  PropertyEntry props[] = {{"name", Value::string("Ann")}, {"age", Value::integer(3)}};
  NodeId a = db.create_node_with_props(person, props);
  NodeId b = db.create_node(person);
  EXPECT_EQ(a, NodeId(0));
  EdgeId far = db.create_edge(NodeId(1000), NodeId(2000), "KNOWS");  // endpoints unchecked
  PropertyEntry w[] = {{"w", Value::floating(1.5)}};
  EdgeId e = db.create_edge_with_props(a, b, "KNOWS", w);
  db.set_edge_property(far, "x", Value::boolean(true));
  db.set_node_property(b, "age", Value::integer(4));

  const LpgStore& store = *db.store();
  auto node = store.get_node_at_epoch(a, store.current_epoch());
  ASSERT_TRUE(node);
  EXPECT_EQ(*node->get_property("name"), Value::string("Ann"));
  EXPECT_EQ(*store.get_edge_at_epoch(e, EpochId(0))->get_property("w"), Value::floating(1.5));
  EXPECT_EQ(store.get_edge_at_epoch(far, EpochId(0))->dst, NodeId(2000));
  EXPECT_EQ(store.node_property(b, "age"), Value::integer(4));

  EXPECT_FALSE(db.delete_node(NodeId(12345)));
  EXPECT_TRUE(db.delete_node(a));
  EXPECT_FALSE(db.delete_node(a));
  EXPECT_TRUE(db.delete_edge(e));
  EXPECT_FALSE(db.delete_edge(e));

  EXPECT_TRUE(db.is_open());
  EXPECT_TRUE(db.close().ok());
  EXPECT_TRUE(db.close().ok());
  EXPECT_FALSE(db.is_open());
  EXPECT_EQ(db.create_node(person), NodeId(2));  // closing stops nothing
}

TEST(DatabaseTest, PersistentOpeningPreparesTheDirectory) {
  auto dir = temp_dir("nested") / "db";
  auto opened = TessarnDB::with_config(Config::persistent(dir));
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "spill"));  // named, never created

  auto file = temp_dir("file");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  auto failed = TessarnDB::with_config(Config::persistent(file / "db"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Io);
  EXPECT_EQ(failed.error().render().rfind("I/O error: ", 0), 0u);
  std::filesystem::remove_all(file.parent_path());
}

}  // namespace
}  // namespace tessarn
