#pragma once
// What a database opened on a directory keeps there: the directory lock (one writer per
// directory), the write-ahead log and the snapshot files. Opening restores the graph (the newest
// snapshot, then the log written after it) and opens the log for appending; a checkpoint writes a
// new snapshot and drops the log files it holds. Owned by the database object.
//
// Directory layout: <path>/lock, <path>/wal/wal_<sequence>.log, <path>/wal/checkpoint.meta and
// <path>/wal/snapshot_<sequence>.graph (the state before log file <sequence>).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "core/store/lpg_store.h"
#include "core/wal/file_system.h"
#include "core/wal/wal_manager.h"
#include "engine/transaction_manager.h"

namespace tessarn {

class Persistence {
 public:
  using Stats = RestoreStats;

  // Restores `store` (new and empty) from the directory and starts the log. `store` and `tx` are
  // not shared yet.
  static Result<std::unique_ptr<Persistence>> open(std::shared_ptr<FileSystem> fs, const std::filesystem::path& path,
                                                   WalConfig config, LpgStore& store, TransactionManager& tx);

  // Writes a snapshot of the committed graph and the checkpoint metadata; removes what the
  // snapshot makes unnecessary. Commits may run meanwhile (they go to the log after the snapshot).
  Status checkpoint(const LpgStore& store, TransactionManager& tx);
  // The closing steps: a commit marker, a checkpoint, a sync.
  Status close(const LpgStore& store, TransactionManager& tx);

  const std::shared_ptr<WalManager>& wal() const { return wal_; }
  const Stats& stats() const { return stats_; }

 private:
  Persistence(std::shared_ptr<FileSystem> fs, std::filesystem::path wal_dir, std::unique_ptr<FileLock> lock)
      : fs_(std::move(fs)), wal_dir_(std::move(wal_dir)), lock_(std::move(lock)) {}

  std::shared_ptr<FileSystem> fs_;
  std::filesystem::path wal_dir_;
  std::unique_ptr<FileLock> lock_;
  std::shared_ptr<WalManager> wal_;
  Stats stats_;
  std::mutex checkpoint_mu_;      // one checkpoint at a time
  uint64_t snapshot_sequence_ = 0;  // the snapshot recovery would load (0 with none)
  bool has_snapshot_ = false;
  uint64_t checkpointed_epoch_ = 0;  // the epoch the current snapshot holds
  bool restored_changes_ = false;    // the log replayed changes the snapshot lacks
};

}  // namespace tessarn
