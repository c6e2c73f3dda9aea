// Recovery: which logged records take effect, what damage is reported, and - through the database
// - that a log cut or corrupted anywhere in its tail gives back exactly the commits before the
// damage and keeps taking new ones.

#include "core/wal/recovery.h"
#include "core/wal/wal_manager.h"

#include <gtest/gtest.h>

#include "common/diagnostics.h"
#include "core/wal/codec.h"
#include "engine/database.h"
#include "simulated_disk.h"

namespace tessarn {
namespace {

using testing::SimulatedDisk;

// Directory the recovery tests point WalRecovery at; it is the same "/db/wal" path that
// Config::persistent("/db") writes its log to in the database tests below.
const std::filesystem::path kDir = "/db/wal";

// Appends each record's framed encoding in the given order, so the result reads back as one log
// file holding those frames.
std::string frames(std::initializer_list<WalRecord> records) {
  std::string out;
  for (const WalRecord& r : records) wal::put_framed(out, r);
  return out;
}

// A CreateNode record for the given id, with no property text or value.
WalRecord node(uint64_t id) { return WalRecord(WalTag::CreateNode, id); }
// A SetNodeProperty record that gives property "v" the integer value v on node id.
WalRecord prop(uint64_t id, int64_t v) {
  WalRecord r(WalTag::SetNodeProperty, id);
  r.text = "v";
  r.value = Value::integer(v);
  return r;
}
// Commit and abort are markers that carry a transaction number instead of a node id.
WalRecord commit(uint64_t tx) { return WalRecord::marker(WalTag::TxCommit, tx); }
WalRecord abort_marker(uint64_t tx) { return WalRecord::marker(WalTag::TxAbort, tx); }

// A function-local static, so the captureless lambda in CapturedLog can reach it and still be
// passed as a log sink.
std::vector<std::string>& warnings() {
  static std::vector<std::string> w;
  return w;
}

// Collects warnings for the test's lifetime (the sink is process-wide).
class CapturedLog {
 public:
  // Clears warnings left by an earlier case, then records every message at Warning level or above.
  CapturedLog() {
    warnings().clear();
    set_log_sink([](LogLevel level, std::string_view message) {
      if (level >= LogLevel::Warning) warnings().emplace_back(message);
    });
  }
  // Leaves the process-wide sink unset again, so later tests log normally.
  ~CapturedLog() { set_log_sink(nullptr); }
};

// Each case's files are written as consecutive log sequence numbers, and recover_internal must
// return exactly the records whose group ends in a commit.
TEST(WalRecoveryTest, OnlyCommittedGroupsTakeEffect) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // wal_00000001.log, wal_00000002.log, ...
    std::vector<WalRecord> expected;
  } cases[] = {
      {"committed group", {frames({node(0), prop(0, 1), commit(2)})}, {node(0), prop(0, 1), commit(2)}},
      {"no commit", {frames({node(0), prop(0, 1)})}, {}},
      {"abort drops what precedes it",
       {frames({node(0), abort_marker(2), node(1), prop(1, 5), commit(3)})},
       {node(1), prop(1, 5), commit(3)}},
      {"a commit in the next file completes the group",
       {frames({node(0), commit(2), node(1)}), frames({commit(3), node(2)})},
       {node(0), commit(2), node(1), commit(3)}},
      {"an abort at the start of the next file drops the group",
       {frames({node(0)}), frames({abort_marker(0), commit(3)})},
       {commit(3)}},
      {"two stray bytes after the last frame", {frames({node(0), commit(2)}) + "\x05\x00"}, {node(0), commit(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedLog log;
    auto disk = SimulatedDisk::create();
    // File i of the case gets sequence i + 1, so the vector order is the replay order.
    for (size_t i = 0; i < c.files.size(); ++i) disk->put_file(kDir / WalManager::file_name(i + 1), c.files[i]);
    // Recovers all files with an empty optional as the argument.
    auto records = WalRecovery(disk, kDir).recover_internal(std::nullopt);
    ASSERT_TRUE(records.ok()) << records.error().render();
    EXPECT_EQ(*records, c.expected);
    // Not even the stray-byte case may produce a warning.
    EXPECT_TRUE(warnings().empty()) << warnings().front();
  }
}

// Three kinds of damage, placed in the middle of the first file: a flipped bit in the last byte of
// a commit frame, eight zero bytes, and a frame cut to six bytes.
TEST(WalRecoveryTest, DamagedFrameEndsItsFileWithAWarning) {
  std::string bad_checksum = frames({node(5), commit(9)});
  bad_checksum.back() ^= 1;
  std::string empty_payload("\0\0\0\0\0\0\0\0", 8);  // the checksum of nothing is 0
  const std::string cut_payload = frames({node(5)}).substr(0, 6);
  for (const std::string& damage : {bad_checksum, empty_payload, cut_payload}) {
    CapturedLog log;
    auto disk = SimulatedDisk::create();
    // Behind the damage sits a commit(8) frame, which must not be applied because the damage ends
    // the reading of this file.
    disk->put_file(kDir / "wal_00000001.log", frames({node(0), commit(2), node(1)}) + damage + frames({commit(8)}));
    disk->put_file(kDir / "wal_00000002.log", frames({node(2), commit(3)}));
    WalRecovery recovery(disk, kDir);
    std::vector<WalRecord> seen;
    // First sequence 0 reads every file; the callback receives each record that takes effect, in
    // order.
    auto outcome = recovery.recover(std::nullopt, 0, [&](const WalRecord& r) { seen.push_back(r); });
    ASSERT_TRUE(outcome.ok());
    // Node 1 waited for a commit that was in or behind the damage; the next file still counts.
    EXPECT_EQ(seen, (std::vector<WalRecord>{node(0), commit(2), node(2), commit(3)}));
    // The damage is in the older file and the newest one ends on a commit, so writing can continue
    // in it.
    EXPECT_FALSE(outcome->newest_needs_fresh_file);
    // Exactly one warning per damaged file, and it names the file.
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("wal_00000001.log"), std::string::npos) << warnings()[0];
  }
}

// The newest file must be replaced when its tail is stray bytes, a group without a commit, or a
// partial frame.
TEST(WalRecoveryTest, NewestFileNeedsAFreshFileWhenItsEndIsUnfinished) {
  const struct {
    std::string newest;
    bool fresh;
  } cases[] = {
      {frames({node(0), commit(2)}), false},
      {frames({node(0), commit(2)}) + "\x01", true},  // stray bytes
      {frames({node(0), commit(2), node(1)}), true},  // a group without its commit
      {frames({node(0), commit(2)}) + frames({node(1)}).substr(0, 7), true},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    auto disk = SimulatedDisk::create();
    disk->put_file(kDir / "wal_00000001.log", c.newest);
    auto outcome = WalRecovery(disk, kDir).recover(std::nullopt, 0, [](const WalRecord&) {});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->newest_needs_fresh_file, c.fresh);
  }
}

// A first sequence of 2 skips file 1 entirely, so its committed node 0 is never replayed.
TEST(WalRecoveryTest, FilesBeforeTheFirstSequenceAreSkipped) {
  auto disk = SimulatedDisk::create();
  disk->put_file(kDir / "wal_00000001.log", frames({node(0), commit(2)}));
  disk->put_file(kDir / "wal_00000002.log", frames({node(1), commit(3)}));
  std::vector<WalRecord> seen;
  ASSERT_TRUE(WalRecovery(disk, kDir).recover(std::nullopt, 2, [&](const WalRecord& r) { seen.push_back(r); }).ok());
  EXPECT_EQ(seen, (std::vector<WalRecord>{node(1), commit(3)}));
}

// --- Through the database ---

Config on(const std::shared_ptr<SimulatedDisk>& disk) {
  // Always sync, so every change that returns success is durable before the next one starts.
  Config config = Config::persistent("/db");
  config.file_system = disk;
  config.wal.sync = SyncPolicy::Always;
  return config;
}

// On failure, records a non-fatal test failure and returns null, so callers follow it with
// ASSERT_TRUE on the pointer.
std::shared_ptr<TessarnDB> open_db(const std::shared_ptr<SimulatedDisk>& disk) {
  auto db = TessarnDB::with_config(on(disk));
  EXPECT_TRUE(db.ok()) << db.error().render();
  return db.ok() ? *db : nullptr;
}

// Ends the process's use of the disk without closing: what is not durable is gone.
void crash(std::shared_ptr<TessarnDB>& db, const std::shared_ptr<SimulatedDisk>& disk) {
  // With every further disk operation failing, the destructor's close cannot write anything; the
  // power cut then drops all that was not synced.
  disk->halt_after(0);
  {
    CapturedLog quiet;  // the destructor's failing close is expected
    db.reset();
  }
  disk->power_cut();
}

// Two committed groups create nodes 0 to 4; the next created id must be 5, not one already
// replayed.
TEST(WalRecoveryTest, IdsContinueAfterReplayedNodes) {
  auto disk = SimulatedDisk::create();
  disk->put_file("/db/wal/wal_00000000.log",
                 frames({node(0), node(1), node(2), commit(2), node(3), node(4), commit(3)}));
  auto db = open_db(disk);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->node_count(), 5u);
  EXPECT_EQ(*db->create_node({}), NodeId(5));
}

// The committed values of "v" by node id, "-" for absent nodes.
std::string state(TessarnDB& db) {
  std::string out;
  for (uint64_t id = 0; id < db.store()->node_id_bound(); ++id) {
    std::optional<Node> n = db.get_node(NodeId(id));
    if (!n) {
      out += "- ";
      continue;
    }
    // When "v" is set more than once in the list, the last entry is printed; a node without "v"
    // prints "?".
    const Value* v = nullptr;
    for (const auto& [k, value] : n->properties)
      if (k.text() == "v") v = &value;
    out += (v ? v->debug() : "?") + " ";
  }
  return out;
}

// Records the state and log size after each of five commits, then damages the log's tail in every
// position and checks what recovery returns.
TEST(WalRecoveryTest, DamagedLogTailKeepsTheCommittedPrefix) {
  const std::filesystem::path log = "/db/wal/wal_00000000.log";
  auto base = SimulatedDisk::create();
  // states[k] is the state after k commits; states[0] is the empty store, which prints as "".
  std::vector<std::string> states{""};  // after each commit
  // ends[k - 1] is the log size once commit k is durable.
  std::vector<size_t> ends;             // log size after each commit
  {
    auto db = open_db(base);
    ASSERT_TRUE(db);
    auto acked = [&] {
      states.push_back(state(*db));
      ends.push_back(base->content(log)->size());
    };
    for (int i = 0; i < 4; ++i) {
      PropertyEntry props[] = {{"v", Value::integer(i * 1000)}};
      ASSERT_TRUE(db->create_node_with_props({}, props).ok());
      acked();
      // One update to node 0 after the second create gives five commits: four creates and this
      // update.
      if (i == 1) {
        ASSERT_TRUE(db->set_node_property(NodeId(0), "v", Value::integer(-1)).ok());
        acked();
      }
    }
    crash(db, base);
  }
  const std::string full = *base->content(log);
  // With Always sync, the crash keeps every byte of the last commit and nothing written after it.
  ASSERT_EQ(full.size(), ends.back());

  // Frame boundaries, from the length prefixes.
  std::vector<size_t> starts;
  // Walks the frames: an 8-byte header whose first two bytes hold the payload length,
  // little-endian. Bytes 0x05 0x01 give 5 + 256 = 261, so the next frame starts 269 bytes further
  // on.
  for (size_t at = 0; at < full.size();) {
    starts.push_back(at);
    at += 8 + (uint8_t(full[at]) | uint8_t(full[at + 1]) << 8);
  }
  // At least three frames, so the cut loop can start at the third-last frame.
  ASSERT_GE(starts.size(), 3u);
  // Counts the commits whose log end is at or before offset. With ends {40, 80}, offset 80 gives 2
  // and offset 79 gives 1.
  auto committed_before = [&](size_t offset) {
    return size_t(std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
  };

  // Opens a copy of the disk with the damaged log, expects only the commits inside the intact
  // prefix, then checks that a new commit survives another crash.
  auto check = [&](const std::string& damaged, size_t intact, const std::string& what) {
    SCOPED_TRACE(what);
    auto disk = base->clone();
    disk->put_file(log, damaged);
    CapturedLog quiet;
    auto db = open_db(disk);
    ASSERT_TRUE(db);
    const std::string expected = states[committed_before(intact)];
    ASSERT_EQ(state(*db), expected);
    // New commits go where the next recovery finds them.
    PropertyEntry props[] = {{"v", Value::integer(7)}};
    auto added = db->create_node_with_props({}, props);
    ASSERT_TRUE(added.ok());
    const std::string with_new = state(*db);
    crash(db, disk);
    db = open_db(disk);
    ASSERT_TRUE(db);
    EXPECT_EQ(state(*db), with_new);
    EXPECT_TRUE(db->get_node(*added).has_value());
  };

  // Every cut length from the start of the third-last frame up to one byte short of the whole log.
  for (size_t cut = starts[starts.size() - 3]; cut < full.size(); ++cut)
    check(full.substr(0, cut), cut, "cut at " + std::to_string(cut));
  // Every single-bit flip in the last two frames; the flipped frame and all frames after it must
  // be lost.
  for (size_t at = starts[starts.size() - 2]; at < full.size(); ++at) {
    // Start of the frame that contains byte at, which is the length of the prefix left intact.
    const size_t frame = *(std::upper_bound(starts.begin(), starts.end(), at) - 1);
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = full;
      flipped[at] ^= char(1 << bit);
      check(flipped, frame, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    }
  }
}

}  // namespace
}  // namespace tessarn
