// Power cuts under a working database: a fixed workload of direct changes, queries, transactions
// (committed and rolled back), checkpoints and a close runs on the simulated disk, which stops
// after N operations; the machine "restarts" (everything not durable is dropped) and the database
// is reopened. For every N, the recovered graph must be one the workload acknowledged.

#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "common/diagnostics.h"
#include "engine/database.h"
#include "engine/session.h"
#include "simulated_disk.h"

namespace tessarn {
namespace {

using testing::SimulatedDisk;

void quiet_sink(LogLevel, std::string_view) {}

Config on(const std::shared_ptr<SimulatedDisk>& disk, SyncPolicy sync) {
  Config config = Config::persistent("/db");
  config.file_system = disk;
  config.wal.sync = sync;
  config.wal.max_records = 7;  // batched syncs happen inside the workload, not only at its end
  config.wal.max_delay_ms = 3600 * 1000;
  config.wal.max_log_size = 600;  // and so do rotations
  return config;
}

// Everything committed, as comparable text: nodes with sorted labels and properties, then edges.
std::string state(TessarnDB& db) {
  std::string out;
  auto props = [&out](const PropertyList& list) {
    for (const auto& [k, v] : list) out.append(" ").append(k.text()).append("=").append(v.debug());
  };
  for (uint64_t id = 0; id < db.store()->node_id_bound(); ++id) {
    std::optional<Node> n = db.get_node(NodeId(id));
    if (!n) continue;
    std::sort(n->labels.begin(), n->labels.end());
    out.append("(").append(std::to_string(id));
    for (const std::string& l : n->labels) out.append(":").append(l);
    props(n->properties);
    out += ")\n";
  }
  for (uint64_t id = 0; id < db.store()->edge_id_bound(); ++id) {
    std::optional<Edge> e = db.get_edge(EdgeId(id));
    if (!e) continue;
    out.append("[").append(std::to_string(id)).append(" ").append(std::to_string(e->src.value));
    out.append("-").append(e->edge_type).append("->").append(std::to_string(e->dst.value));
    props(e->properties);
    out += "]\n";
  }
  return out;
}

struct Ctx {
  std::shared_ptr<TessarnDB> db;
  uint64_t max_created = 0;  // the largest node id a direct create returned
  bool note(Result<NodeId> id) {
    if (!id.ok()) return false;
    max_created = std::max(max_created, id->value);
    return true;
  }
  Session session() { return Session(db->store(), db->tx_manager(), db->plan_cache()); }
  std::optional<Session> open;  // a transaction spanning steps
};

// Each step is acknowledged when it returns true; the first false ends the run.
std::vector<std::function<bool(Ctx&)>> workload() {
  std::vector<std::function<bool(Ctx&)>> steps;
  const std::string_view person[] = {"Person"};
  for (int round = 0; round < 3; ++round) {
    steps.push_back([=](Ctx& c) {
      PropertyEntry p[] = {{"v", Value::integer(round)}, {"name", Value::string(std::string("n").append(std::to_string(round)))}};
      return c.note(c.db->create_node_with_props(person, p));
    });
    steps.push_back([=](Ctx& c) { return c.note(c.db->create_node({})); });
    steps.push_back([=](Ctx& c) {
      PropertyEntry w[] = {{"w", Value::floating(round + 0.5)}};
      return c.db->create_edge_with_props(NodeId(c.max_created - 1), NodeId(c.max_created), "KNOWS", w).ok();
    });
    steps.push_back([=](Ctx& c) { return c.db->set_node_property(NodeId(c.max_created), "x", Value::list({Value::integer(round)})).ok(); });
    steps.push_back([](Ctx& c) { return c.db->execute("INSERT (:Q {v: 10})").ok(); });
    // A transaction open across a direct change, then committed.
    steps.push_back([=](Ctx& c) {
      c.open.emplace(c.session());
      return c.open->begin_transaction().ok() && c.open->execute("INSERT (:T {v: 1})").ok() &&
             c.open->transaction()->set_node_property(NodeId(c.max_created), "t", Value::integer(1)).ok();
    });
    // Label changes are seen by others before their commit: made and committed in one step.
    steps.push_back([=](Ctx& c) {
      Session s = c.session();
      return s.begin_transaction().ok() && s.transaction()->add_label(NodeId(0), "Tagged").ok() &&
             s.transaction()->remove_label(NodeId(0), "Person").ok() && s.commit().ok();
    });
    steps.push_back([=](Ctx& c) { return c.note(c.db->create_node(person)); });
    steps.push_back([](Ctx& c) {
      bool ok = c.open->commit().ok();
      c.open.reset();
      return ok;
    });
    // Rolled back: never visible.
    steps.push_back([](Ctx& c) {
      Session s = c.session();
      if (!s.begin_transaction().ok() || !s.execute("INSERT (:Gone {v: 2})").ok()) return false;
      if (!s.transaction()->set_node_property(NodeId(0), "v", Value::integer(-99)).ok()) return false;
      return s.rollback().ok();
    });
    steps.push_back([](Ctx& c) { return c.db->remove_node_property(NodeId(0), "name").ok(); });
    steps.push_back([](Ctx& c) { return c.db->delete_node(NodeId(c.max_created - 1)).ok(); });  // with its edges
    steps.push_back([](Ctx& c) { return c.db->execute("INSERT (:Q {v: 11}), (:Q {v: 12})").ok(); });
    if (round == 1) steps.push_back([](Ctx& c) { return c.db->checkpoint().ok(); });
  }
  steps.push_back([](Ctx& c) { return c.db->close().ok(); });
  return steps;
}

struct Outcome {
  size_t acked = 0;        // steps acknowledged
  size_t synced = 0;       // steps known durable (a log sync happened during or after them)
  std::vector<uint64_t> max_created;  // after each acknowledged step
};

Outcome run(const std::shared_ptr<SimulatedDisk>& disk, SyncPolicy sync, std::vector<std::string>* states) {
  Outcome out;
  Ctx c;
  auto opened = TessarnDB::with_config(on(disk, sync));
  if (opened.ok()) {
    c.db = *opened;
    if (states) states->push_back(state(*c.db));
    for (auto& step : workload()) {
      const uint64_t syncs = disk->file_syncs();
      if (!step(c)) break;
      ++out.acked;
      out.max_created.push_back(c.max_created);
      if (disk->file_syncs() != syncs) out.synced = out.acked;
      if (states) states->push_back(c.db->is_open() ? state(*c.db) : states->back());
    }
  }
  // Power off, then on again.
  disk->halt_after(0);
  c.open.reset();
  c.db.reset();
  disk->power_cut();
  return out;
}

class PowerCutTest : public ::testing::TestWithParam<SyncPolicy> {
 protected:
  void SetUp() override { set_log_sink(quiet_sink); }  // failing closes during the cuts are expected
  void TearDown() override { set_log_sink(nullptr); }
};

TEST_P(PowerCutTest, RecoveredGraphIsOneThatWasAcknowledged) {
  const SyncPolicy sync = GetParam();
  std::vector<std::string> reference;
  auto clean = SimulatedDisk::create();
  const Outcome full = run(clean, sync, &reference);
  ASSERT_EQ(full.acked, workload().size());
  const uint64_t total = clean->operations();
  ASSERT_GT(total, 20u);
  {
    // A clean close keeps everything.
    auto db = TessarnDB::with_config(on(clean, sync));
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(state(**db), reference.back());
  }

  const uint64_t stride = std::max<uint64_t>(1, total / 150);
  for (uint64_t cut = 0; cut <= total; cut += stride) {
    SCOPED_TRACE(std::string("power cut after ").append(std::to_string(cut)).append(" of ").append(std::to_string(total)));
    auto disk = SimulatedDisk::create();
    disk->halt_after(cut);
    const Outcome o = run(disk, sync, nullptr);

    auto reopened = TessarnDB::with_config(on(disk, sync));
    ASSERT_TRUE(reopened.ok()) << reopened.error().render();
    std::shared_ptr<TessarnDB> db = std::move(*reopened);
    const std::string recovered = state(*db);
    // The state after some step j: every acknowledged step with Always (j = acked, or acked + 1
    // when the failed step reached the disk anyway); with Batched, any j from the last sync on.
    const size_t first = sync == SyncPolicy::Always ? o.acked : o.synced;
    const size_t last = std::min(o.acked + 1, reference.size() - 1);
    size_t j = first;
    while (j <= last && reference[j] != recovered) ++j;
    ASSERT_LE(j, last) << "recovered:\n" << recovered << "acknowledged:\n" << reference[o.acked];

    // Ids continue past every node an acknowledged step created.
    auto added = db->create_node({});
    ASSERT_TRUE(added.ok());
    if (size_t kept = std::min(j, o.acked); kept > 0) {
      EXPECT_GT(added->value, o.max_created[kept - 1]);
    }
    // A new id is not one any recovered node has.
    for (size_t at = recovered.find('('); at != std::string::npos; at = recovered.find("\n(", at + 1)) {
      if (recovered[at] != '(') ++at;
      EXPECT_NE(std::stoull(recovered.substr(at + 1)), added->value);
    }
    ASSERT_TRUE(db->set_node_property(*added, "after", Value::boolean(true)).ok());
    if (sync == SyncPolicy::Batched) {
      ASSERT_TRUE(db->checkpoint().ok());
    }
    const std::string expected = state(*db);
    disk->halt_after(0);
    db.reset();
    disk->power_cut();
    auto again = TessarnDB::with_config(on(disk, sync));
    ASSERT_TRUE(again.ok()) << again.error().render();
    EXPECT_EQ(state(**again), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, PowerCutTest, ::testing::Values(SyncPolicy::Always, SyncPolicy::Batched),
                         [](const auto& info) { return info.param == SyncPolicy::Always ? "Always" : "Batched"; });

}  // namespace
}  // namespace tessarn
