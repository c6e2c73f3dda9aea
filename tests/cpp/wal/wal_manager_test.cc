// WalManager over the simulated disk: which file it appends to, rotation, the sync policy, the
// checkpoint metadata, and what a failed append leaves behind.

#include "core/wal/wal_manager.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/wal/codec.h"
#include "core/wal/recovery.h"
#include "simulated_disk.h"

namespace tessarn {
namespace {

using testing::SimulatedDisk;

// Every test keeps its log files and checkpoint metadata here, so open() and recovered() always
// look at the same files.
const std::filesystem::path kDir = "/db/wal";

// Encodes one record exactly as it is written to a log, so tests can compare raw file contents
// byte for byte.
std::string framed(const WalRecord& r) {
  std::string out;
  wal::put_framed(out, r);
  return out;
}

// A CreateNode for `node` followed by a TxCommit marker for `tx`, which is two frames. Recovery
// returns both records, so each group counts as two; for example, four groups recover as 8
// records.
std::string commit_group(uint64_t node, uint64_t tx) {
  return framed(WalRecord(WalTag::CreateNode, node)) + framed(WalRecord::marker(WalTag::TxCommit, tx));
}

WalConfig config(SyncPolicy sync = SyncPolicy::Batched) {
  WalConfig c;
  c.sync = sync;
  c.max_delay_ms = 3600 * 1000;  // only the record count triggers a sync unless a test says otherwise
  return c;
}

// On failure this records a non-fatal expectation and returns nullptr, so callers check
// ASSERT_TRUE(wal) before using it.
std::unique_ptr<WalManager> open(const std::shared_ptr<SimulatedDisk>& disk, WalConfig c = config()) {
  auto wal = WalManager::open(disk, kDir, c);
  EXPECT_TRUE(wal.ok()) << wal.error().render();
  return wal.ok() ? std::move(*wal) : nullptr;
}

// Reads back every record that recovery accepts from the disk's current content. On error it
// returns an empty vector, so a count check afterwards also fails.
std::vector<WalRecord> recovered(const std::shared_ptr<SimulatedDisk>& disk) {
  auto records = WalRecovery(disk, kDir).recover_internal(std::nullopt);
  EXPECT_TRUE(records.ok()) << records.error().render();
  return records.ok() ? *records : std::vector<WalRecord>{};
}

TEST(WalManagerTest, FileNamesAndSequences) {
  // Numbers are padded to eight digits, and wider numbers are printed in full.
  EXPECT_EQ(WalManager::file_name(0), "wal_00000000.log");
  EXPECT_EQ(WalManager::file_name(3), "wal_00000003.log");
  EXPECT_EQ(WalManager::file_name(123456789), "wal_123456789.log");
  // Only the digits between "wal_" and ".log" matter. One leading plus is accepted, but a minus, a
  // doubled plus, an empty number, non-digits and values above UINT64_MAX give nullopt.
  const struct {
    const char* path;
    std::optional<uint64_t> sequence;
  } cases[] = {
      {"/x/wal_00000010.log", 10},
      {"wal_123456789.log", 123456789},
      {"wal_+7.log", 7},
      {"wal_18446744073709551615.log", UINT64_MAX},
      {"wal_18446744073709551616.log", std::nullopt},  // overflow
      {"wal_abc.log", std::nullopt},
      {"wal_1a.log", std::nullopt},
      {"wal_-1.log", std::nullopt},
      {"wal_++1.log", std::nullopt},
      {"wal_.log", std::nullopt},
      {"notes.log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WalManager::sequence_from_path(c.path), c.sequence) << c.path;
}

TEST(WalManagerTest, OpeningChoosesTheNewestNumberedFile) {
  auto empty = SimulatedDisk::create();
  auto wal = open(empty);
  ASSERT_TRUE(wal);
  // With no log on disk, opening creates the file for sequence 0.
  EXPECT_EQ(empty->names(kDir), std::vector<std::string>{"wal_00000000.log"});
  EXPECT_EQ(wal->current_sequence(), 0u);

  auto disk = SimulatedDisk::create();
  // Only two of these names parse as sequences, 2 and 10. Opening picks 10, appends to it, and
  // leaves the other files as they are.
  for (const char* name : {"wal_00000002.log", "wal_00000010.log", "wal_abc.log", "notes.log", "wal_9.txt"})
    disk->put_file(kDir / name, commit_group(0, 2));
  wal = open(disk);
  ASSERT_TRUE(wal);
  EXPECT_EQ(wal->current_sequence(), 10u);
  ASSERT_TRUE(wal->log(WalRecord::marker(WalTag::TxCommit, 5)).ok());
  EXPECT_EQ(*disk->content(kDir / "wal_00000010.log"), commit_group(0, 2) + framed(WalRecord::marker(WalTag::TxCommit, 5)));
  EXPECT_EQ(*disk->content(kDir / "wal_00000002.log"), commit_group(0, 2));
  EXPECT_EQ(disk->names(kDir).size(), 5u);  // nothing created
}

TEST(WalManagerTest, CrossingTheSizeLimitStartsTheNextFile) {
  auto disk = SimulatedDisk::create();
  WalConfig c = config();
  const std::string group = commit_group(1, 2);
  // With group size g, the limit is 2g+1. Two groups make 2g, one byte short. The third makes 3g
  // and crosses the limit, but it is still written to file 0. The switch to file 1 happens after
  // that append.
  c.max_log_size = 2 * group.size() + 1;
  auto wal = open(disk, c);
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(group, 2).ok());
  ASSERT_TRUE(wal->append(group, 2).ok());
  EXPECT_EQ(wal->current_sequence(), 0u);  // one byte below the limit
  ASSERT_TRUE(wal->append(group, 2).ok());
  EXPECT_EQ(wal->current_sequence(), 1u);
  // The full file went to disk before the next one was used, and the next one's name is durable.
  EXPECT_EQ(disk->durable_content(kDir / "wal_00000000.log"), group + group + group);
  ASSERT_TRUE(wal->append(group, 2).ok());
  EXPECT_EQ(disk->content(kDir / "wal_00000001.log"), group);
  EXPECT_TRUE(disk->durable_content(kDir / "wal_00000001.log").has_value());
  // Four groups of two records each give 8 records across both files.
  EXPECT_EQ(recovered(disk).size(), 8u);
}

// With the delay set to an hour, only the count triggers syncs. Records 1 to 999 cause none, and
// the 1000th causes one.
TEST(WalManagerTest, BatchedPolicySyncsAtTheThousandthRecord) {
  auto disk = SimulatedDisk::create();
  auto wal = open(disk);
  ASSERT_TRUE(wal);
  const uint64_t before = disk->file_syncs();
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(wal->log(WalRecord(WalTag::DeleteNode, i)).ok());
  EXPECT_EQ(disk->file_syncs(), before);
  ASSERT_TRUE(wal->log(WalRecord(WalTag::DeleteNode, 999)).ok());
  EXPECT_EQ(disk->file_syncs(), before + 1);
  EXPECT_EQ(disk->durable_content(kDir / "wal_00000000.log"), disk->content(kDir / "wal_00000000.log"));
  // A group counts all its records.
  std::string group;
  for (int i = 0; i < 999; ++i) group += framed(WalRecord(WalTag::DeleteEdge, i));
  // The 999-record group leaves 999 pending since the last sync, so nothing happens. The next two
  // records bring it to 1001 and trigger a sync.
  ASSERT_TRUE(wal->append(group, 999).ok());
  EXPECT_EQ(disk->file_syncs(), before + 1);
  ASSERT_TRUE(wal->append(commit_group(1, 2), 2).ok());
  EXPECT_EQ(disk->file_syncs(), before + 2);
}

TEST(WalManagerTest, BatchedPolicySyncsWhenTheDelayHasPassed) {
  auto disk = SimulatedDisk::create();
  WalConfig c = config();
  // With a 1 ms delay and a 5 ms sleep, the first record logged after opening finds the delay
  // already passed and syncs, even though only one record is pending.
  c.max_delay_ms = 1;
  auto wal = open(disk, c);
  ASSERT_TRUE(wal);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t before = disk->file_syncs();
  ASSERT_TRUE(wal->log(WalRecord(WalTag::DeleteNode, 1)).ok());
  EXPECT_EQ(disk->file_syncs(), before + 1);
}

TEST(WalManagerTest, AlwaysPolicySyncsEveryGroupBeforeReturning) {
  auto disk = SimulatedDisk::create();
  auto wal = open(disk, config(SyncPolicy::Always));
  ASSERT_TRUE(wal);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wal->log(WalRecord(WalTag::DeleteNode, i)).ok());
    // Under Always, the durable content catches up with the current content before each log call
    // returns.
    EXPECT_EQ(disk->durable_content(kDir / "wal_00000000.log"), disk->content(kDir / "wal_00000000.log"));
  }
}

TEST(WalManagerTest, CheckpointWritesDurableMetadata) {
  auto disk = SimulatedDisk::create();
  auto wal = open(disk);
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(commit_group(0, 2), 2).ok());
  // The arguments come back from the metadata as tx_id 2, epoch 7 and log_sequence 3.
  // last_checkpoint reports the epoch.
  ASSERT_TRUE(wal->checkpoint(TxId(2), EpochId(7), 3).ok());
  EXPECT_EQ(wal->last_checkpoint(), 7u);
  disk->power_cut();  // the metadata, its name and the log before it survive
  auto names = disk->names(kDir);
  EXPECT_EQ(std::count(names.begin(), names.end(), "checkpoint.meta.tmp"), 0);
  auto meta = WalRecovery(disk, kDir).read_checkpoint_metadata();
  ASSERT_TRUE(meta.ok() && meta->has_value());
  EXPECT_EQ((*meta)->epoch, 7u);
  EXPECT_EQ((*meta)->log_sequence, 3u);
  EXPECT_EQ((*meta)->tx_id, 2u);
  EXPECT_GT((*meta)->timestamp_ms, 1600000000000u);
  // The group's two records plus a Checkpoint marker carrying tx 2 make three. This shows the
  // marker was synced along with the metadata.
  std::vector<WalRecord> records = recovered(disk);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2], WalRecord::marker(WalTag::Checkpoint, 2));
}

TEST(WalManagerTest, FailedAppendIsCutOff) {
  auto disk = SimulatedDisk::create();
  auto wal = open(disk);
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(commit_group(0, 2), 2).ok());
  const std::string good = *disk->content(kDir / "wal_00000000.log");
  // The write dies after the group's first frame: that frame must not wait for a later commit.
  const std::string orphan = framed(WalRecord(WalTag::CreateNode, 1));
  // Only the first frame, the orphan CreateNode, reaches the file before the append fails.
  disk->fail_appends(1, orphan.size());
  EXPECT_FALSE(wal->append(orphan + framed(WalRecord::marker(WalTag::TxCommit, 3)), 2).ok());
  // The file is truncated back to its last good length, so the orphan frame is gone.
  EXPECT_EQ(disk->content(kDir / "wal_00000000.log"), good);
  ASSERT_TRUE(wal->append(commit_group(2, 4), 2).ok());
  ASSERT_TRUE(wal->sync().ok());
  std::vector<WalRecord> records = recovered(disk);
  // Two groups give four records. Index 2 is node 2's CreateNode, so node 1 never appears.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2], WalRecord(WalTag::CreateNode, 2));
}

TEST(WalManagerTest, UncuttableFailedAppendMovesToANewFileStartingWithAnAbort) {
  auto disk = SimulatedDisk::create();
  auto wal = open(disk);
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(commit_group(0, 2), 2).ok());
  const std::string orphan = framed(WalRecord(WalTag::CreateNode, 1));
  disk->fail_appends(1, orphan.size());
  // Truncation now fails too, so the orphan frame cannot be removed from file 0.
  disk->fail_truncates(true);
  EXPECT_FALSE(wal->append(orphan + framed(WalRecord::marker(WalTag::TxCommit, 3)), 2).ok());
  disk->fail_truncates(false);
  EXPECT_EQ(disk->content(kDir / "wal_00000000.log"), commit_group(0, 2) + orphan);
  ASSERT_TRUE(wal->append(commit_group(2, 4), 2).ok());
  EXPECT_EQ(wal->current_sequence(), 1u);
  // The next group goes into file 1, after a TxAbort marker for tx 0. This keeps file 0's trailing
  // orphan from being joined to a later commit.
  EXPECT_EQ(disk->content(kDir / "wal_00000001.log"), framed(WalRecord::marker(WalTag::TxAbort, 0)) + commit_group(2, 4));
  ASSERT_TRUE(wal->sync().ok());
  // The orphaned CreateNode of node 1 never takes effect.
  std::vector<WalRecord> records = recovered(disk);
  // Four records means the two groups only. The abort adds no record, and the orphan is dropped.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], WalRecord(WalTag::CreateNode, 0));
  EXPECT_EQ(records[2], WalRecord(WalTag::CreateNode, 2));
}

TEST(WalManagerTest, FreshFileAfterDamageStartsWithAnAbort) {
  auto disk = SimulatedDisk::create();
  // The durable file 4 ends with a CreateNode that has no commit.
  disk->put_file(kDir / "wal_00000004.log", commit_group(0, 2) + framed(WalRecord(WalTag::CreateNode, 1)));
  // fresh_file makes open start at sequence 5 instead of appending to the damaged file 4.
  auto wal = WalManager::open(disk, kDir, config(), /*fresh_file=*/true);
  ASSERT_TRUE(wal.ok());
  EXPECT_EQ((*wal)->current_sequence(), 5u);
  // Without a separator, this bare commit marker would follow directly after node 1's uncommitted
  // frame during recovery.
  ASSERT_TRUE((*wal)->append(framed(WalRecord::marker(WalTag::TxCommit, 3)), 1).ok());
  ASSERT_TRUE((*wal)->sync().ok());
  // The commit in the new file must not adopt node 1.
  EXPECT_EQ(recovered(disk).size(), 3u);
}

}  // namespace
}  // namespace tessarn
