#include "engine/database.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "core/wal/snapshot_file.h"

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
  NodeId a = *db.create_node_with_props(person, props);
  NodeId b = *db.create_node(person);
  EXPECT_EQ(a, NodeId(0));
  PropertyEntry w[] = {{"w", Value::floating(1.5)}};
  EdgeId e = *db.create_edge_with_props(a, b, "KNOWS", w);
  EdgeId loop = *db.create_edge(b, b, "KNOWS");
  ASSERT_TRUE(db.set_edge_property(loop, "x", Value::boolean(true)).ok());
  ASSERT_TRUE(db.set_node_property(b, "age", Value::integer(4)).ok());

  // Every direct change commits at once, at an epoch of its own.
  const EpochId now = db.tx_manager()->current_epoch();
  EXPECT_EQ(now, EpochId(6));
  const LpgStore& store = *db.store();
  auto node = store.get_node_at_epoch(a, now);
  ASSERT_TRUE(node);
  EXPECT_EQ(*node->get_property("name"), Value::string("Ann"));
  EXPECT_EQ(*store.get_edge_at_epoch(e, now)->get_property("w"), Value::floating(1.5));
  EXPECT_EQ(*store.get_edge_at_epoch(loop, now)->get_property("x"), Value::boolean(true));
  EXPECT_EQ(store.node_property(b, "age", ReadView{now}), Value::integer(4));
  EXPECT_EQ(db.get_node(b)->labels, (std::vector<std::string>{"Person"}));

  EXPECT_FALSE(*db.delete_node(NodeId(12345)));
  EXPECT_TRUE(*db.delete_node(a));
  EXPECT_FALSE(*db.delete_node(a));
  EXPECT_FALSE(*db.delete_edge(e));  // went with its source node
  EXPECT_TRUE(*db.delete_edge(loop));
  EXPECT_FALSE(*db.delete_edge(loop));

  EXPECT_TRUE(db.is_open());
  EXPECT_TRUE(db.close().ok());
  EXPECT_TRUE(db.close().ok());
  EXPECT_FALSE(db.is_open());
  // The facade leaves refusing a closed database to the Python layer's lock.
  EXPECT_EQ(*db.create_node(person), NodeId(2));
}

// Writes naming an entity that is not visible (never created, or deleted) change nothing and
// report it; before, they stored dangling edges and properties waiting for a future id.
template <typename T>
Status status_of(Result<T> result) {
  if (result) return {};
  return std::move(result).error();
}

TEST(DatabaseTest, WritesToMissingEntitiesAreRefused) {
  auto db = *TessarnDB::with_config(Config::in_memory());
  NodeId a = *db->create_node({});
  NodeId gone = *db->create_node({});
  EdgeId dead_edge = *db->create_edge(a, gone, "R");
  ASSERT_TRUE(*db->delete_node(gone));
  const LpgStore& store = *db->store();
  const uint64_t edges_before = store.edge_id_bound();

  struct Case {
    const char* what;
    std::function<Status()> call;
    std::string message;
  };
  const Case cases[] = {
      {"edge to unknown target", [&] { return status_of(db->create_edge(a, NodeId(7), "R")); }, "Node not found: 7"},
      {"edge from unknown source", [&] { return status_of(db->create_edge(NodeId(9), NodeId(7), "R")); },
       "Node not found: 9"},
      {"edge to deleted node", [&] { return status_of(db->create_edge(a, gone, "R")); }, "Node not found: 1"},
      {"edge with props", [&] { return status_of(db->create_edge_with_props(gone, a, "R", {})); }, "Node not found: 1"},
      {"set on unknown node", [&] { return db->set_node_property(NodeId(3), "ghost", Value::string("boo")); },
       "Node not found: 3"},
      {"set on deleted node", [&] { return db->set_node_property(gone, "k", Value::null()); }, "Node not found: 1"},
      {"set on deleted edge", [&] { return db->set_edge_property(dead_edge, "k", Value::integer(1)); },
       "Edge not found: 0"},
      {"set on unknown edge", [&] { return db->set_edge_property(EdgeId(5), "k", Value::integer(1)); },
       "Edge not found: 5"},
      {"remove from unknown node", [&] { return status_of(db->remove_node_property(NodeId(3), "k")); },
       "Node not found: 3"},
      {"remove from deleted edge", [&] { return status_of(db->remove_edge_property(dead_edge, "k")); },
       "Edge not found: 0"},
  };
  for (const Case& c : cases) {
    Status status = c.call();
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error().render(), c.message) << c.what;
  }
  EXPECT_EQ(store.edge_id_bound(), edges_before);  // no id was spent on a refused edge
  EXPECT_EQ(store.edge_count(db->tx_manager()->current_epoch()), 0u);
  EXPECT_EQ(db->edge_count(), 0u);
  EXPECT_EQ(store.property_key_count(), 0u);
  // An id refused a property does not receive it when a node later gets that id.
  while (*db->create_node({}) != NodeId(3)) {
  }
  EXPECT_TRUE(store.get_node_at_epoch(NodeId(3), db->tx_manager()->current_epoch())->properties.empty());
  EXPECT_EQ(*db->remove_node_property(a, "absent"), false);
}

TEST(DatabaseTest, DeletingANodeDeletesItsEdges) {
  auto db = *TessarnDB::with_config(Config::in_memory());
  NodeId n[4];
  for (NodeId& id : n) id = *db->create_node({});
  EdgeId in = *db->create_edge(n[0], n[1], "R");
  EdgeId out = *db->create_edge(n[1], n[2], "R");
  EdgeId loop = *db->create_edge(n[1], n[1], "R");
  EdgeId other = *db->create_edge(n[2], n[3], "R");
  ASSERT_TRUE(db->set_edge_property(out, "w", Value::integer(2)).ok());
  const LpgStore& store = *db->store();
  const EpochId before = db->tx_manager()->current_epoch();

  ASSERT_TRUE(*db->delete_node(n[1]));
  // One commit for the node and its edges: cached algorithm snapshots are rebuilt, and a reader
  // at the epoch before still sees all of them.
  const EpochId now = db->tx_manager()->current_epoch();
  EXPECT_EQ(now.value, before.value + 1);
  for (EdgeId e : {in, out, loop}) {
    EXPECT_FALSE(store.edge_visible_at(e, now)) << e.value;
    EXPECT_TRUE(store.edge_visible_at(e, before)) << e.value;
  }
  EXPECT_TRUE(store.edge_visible_at(other, now));
  EXPECT_EQ(store.edge_count(now), 1u);
  EXPECT_EQ(db->edge_count(), 1u);
  // No snapshot was in use: unlinked at once.
  EXPECT_TRUE(store.edges_from(n[0], Direction::Both).empty());
  EXPECT_EQ(store.edges_from(n[2], Direction::Both).size(), 1u);
  EXPECT_FALSE(store.edge_property(out, "w", ReadView{before}));
  EXPECT_EQ(store.unsettled_edge_count(), 0u);
  EXPECT_FALSE(*db->delete_node(n[1]));
}

TEST(DatabaseTest, PersistentOpeningPreparesTheDirectory) {
  auto dir = temp_dir("nested") / "db";
  auto opened = TessarnDB::with_config(Config::persistent(dir));
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "spill"));  // named, never created
  EXPECT_TRUE(std::filesystem::is_directory(dir / "wal"));
  EXPECT_TRUE((*opened)->close().ok());

  auto file = temp_dir("file");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  auto failed = TessarnDB::with_config(Config::persistent(file / "db"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Io);
  EXPECT_EQ(failed.error().render().rfind("I/O error: ", 0), 0u);
  std::filesystem::remove_all(file.parent_path());
}

// A snapshot whose header hands out ids beyond any the database could have written is damage:
// opening fails and names the file, instead of later creations using ids the store cannot hold.
TEST(DatabaseTest, SnapshotIdBoundsBeyondTheRestoredRangeAreDamage) {
  // (Node bounds only: the snapshot writer visits every edge id below its bound.)
  for (const auto& [nodes, damaged] : {std::pair{uint64_t{1} << 40, false}, std::pair{(uint64_t{1} << 40) + 1, true},
                                       std::pair{uint64_t{1} << 50, true}}) {
    auto dir = temp_dir("bounds") / "db";
    {
      auto db = TessarnDB::with_config(Config::persistent(dir));
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE((*db)->create_node({}).ok());
      ASSERT_TRUE((*db)->close().ok());  // leaves a snapshot
    }
    std::filesystem::path snapshot;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "wal"))
      if (snapshot_sequence(entry.path().filename().string())) snapshot = entry.path();
    ASSERT_FALSE(snapshot.empty());
    LpgStore store;
    store.create_node_with_id(NodeId(0), {"A"});
    store.reserve_ids(nodes, 0);
    ASSERT_TRUE(write_snapshot(*FileSystem::posix(), dir / "wal", *snapshot_sequence(snapshot.filename().string()),
                               store, EpochId(0), TxId(1))
                    .ok());
    auto reopened = TessarnDB::with_config(Config::persistent(dir));
    EXPECT_EQ(!reopened.ok(), damaged) << nodes;
    if (damaged && !reopened.ok()) {
      EXPECT_NE(reopened.error().render().find("is damaged: id bound out of range"), std::string::npos);
    } else if (reopened.ok()) {
      EXPECT_TRUE((*reopened)->close().ok());
    }
    std::filesystem::remove_all(dir.parent_path());
  }
}

}  // namespace
}  // namespace tessarn

namespace tessarn {
namespace {

// A plan that starts at an index is cached like any other; creating or dropping an index clears
// the cache, and a cached plan whose index has gone answers by scanning.
TEST(DatabaseTest, PlansStartingAtAnIndexAreCachedUntilTheIndexesChange) {
  auto opened = TessarnDB::with_config(Config::in_memory());
  ASSERT_TRUE(opened.ok());
  TessarnDB& db = **opened;
  ASSERT_TRUE(db.execute("UNWIND range(0, 99) AS i CREATE (:P {k: i})-[:E]->(:Q {k: i * 2})").ok());
  ASSERT_TRUE(db.create_index("P", "k").ok());
  const std::string query = "MATCH (p:P {k: $k})-[:E]->(q) RETURN q.k";
  auto answer = [&](int64_t k) {
    Result<QueryResult> r = db.execute_with_params(query, ParamMap{{"k", Value::integer(k)}});
    EXPECT_TRUE(r.ok()) << r.error().render();
    return r.ok() && r->rows.size() == 1 ? r->rows[0][0] : Value::null();
  };
  EXPECT_EQ(answer(21), Value::integer(42));
  std::shared_ptr<const logical::LogicalOperator> cached = db.plan_cache()->find(query);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(answer(7), Value::integer(14));
  EXPECT_EQ(db.plan_cache()->find(query), cached);  // the same plan served the second value

  // A plan cached with the index, kept past its drop (as a query translating meanwhile could).
  ASSERT_TRUE(db.drop_index("P", "k").ok());
  EXPECT_EQ(db.plan_cache()->find(query), nullptr);
  db.plan_cache()->insert(query, cached);
  EXPECT_EQ(answer(30), Value::integer(60));
  ASSERT_TRUE(db.create_index("P", "k").ok());
  EXPECT_EQ(db.plan_cache()->find(query), nullptr);
  EXPECT_EQ(answer(99), Value::integer(198));
}

}  // namespace
}  // namespace tessarn
