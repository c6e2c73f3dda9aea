#pragma once
// WalManager: appends framed records to the numbered log files of a database's "wal" directory,
// decides when they are forced to disk, starts a new file when the current one is full, and writes
// the checkpoint metadata. One per database opened on a directory; any thread may call it.
//
// A commit hands over its records as one group of frames. The group reaches the operating system
// (one write call) before append() returns, so a process that dies loses nothing acknowledged.
// Forcing to disk follows the sync policy: Batched (at the first append after 1,000 records or
// 100 ms since the last sync) or Always (every group, with concurrent committers sharing one fsync
// through wait_durable).
//
// A group that fails to reach the file is cut off again, so the file never holds part of a commit
// followed by later ones; where cutting fails, the next group goes to a new file that starts with
// an abort marker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/ids.h"
#include "common/result.h"
#include "core/wal/file_system.h"
#include "core/wal/record.h"
#include "core/wal/wal_config.h"

namespace tessarn {

class WalManager {
 public:
  // Opens (creating it if needed) the log directory and appends to its newest file. With
  // `fresh_file`, starts a new file instead (the newest one ends in damage), beginning it with
  // an abort marker.
  static Result<std::unique_ptr<WalManager>> open(std::shared_ptr<FileSystem> fs, std::filesystem::path dir,
                                                  WalConfig config, bool fresh_file = false);
  ~WalManager();

  // Appends `frames` (whole frames holding `records` records) and hands them to the operating
  // system. Returns the position after them, for wait_durable.
  Result<uint64_t> append(std::string_view frames, uint64_t records);
  // One record as a group of its own.
  Status log(const WalRecord& record);
  // Forces everything appended so far to disk.
  Status sync();
  // Returns once everything up to `position` is on disk (Always policy; at once otherwise).
  Status wait_durable(uint64_t position);
  Status rotate();
  // Logs a Checkpoint marker, syncs, and replaces "checkpoint.meta" (through "checkpoint.meta.tmp")
  // with `epoch`, `log_sequence` and `tx`.
  Status checkpoint(TxId tx, EpochId epoch, uint64_t log_sequence);
  // Removes the log files whose sequence is below `sequence` (a durable snapshot holds them).
  Status remove_files_before(uint64_t sequence);

  const WalConfig& config() const { return config_; }
  SyncPolicy sync_policy() const { return sync_.load(std::memory_order_acquire); }
  // Switching to Batched leaves what is waiting to the next timed sync; to Always, the next commit
  // syncs everything before it.
  void set_sync_policy(SyncPolicy policy) { sync_.store(policy, std::memory_order_release); }
  const std::filesystem::path& dir() const { return dir_; }
  uint64_t current_sequence() const { return current_sequence_.load(std::memory_order_acquire); }
  std::optional<uint64_t> last_checkpoint() const;

  // Log files of `dir` (names with the extension "log"), sorted by path.
  static Result<std::vector<std::filesystem::path>> log_files(FileSystem& fs, const std::filesystem::path& dir);
  // The sequence of "wal_<number>.log"; nothing for other names.
  static std::optional<uint64_t> sequence_from_path(const std::filesystem::path& path);
  // "wal_00000003.log".
  static std::string file_name(uint64_t sequence);

 private:
  struct ActiveFile {
    std::shared_ptr<AppendFile> file;
    std::filesystem::path path;
    uint64_t bytes_written = 0;
    uint64_t sequence = 0;
  };

  WalManager(std::shared_ptr<FileSystem> fs, std::filesystem::path dir, WalConfig config);
  Status ensure_active_log() ABSL_EXCLUSIVE_LOCKS_REQUIRED(writer_mu_);
  Status open_new_file_locked(uint64_t sequence) ABSL_EXCLUSIVE_LOCKS_REQUIRED(writer_mu_);
  Status rotate_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(writer_mu_);
  Status sync_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(writer_mu_);
  bool sync_due() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(writer_mu_);

  const std::shared_ptr<FileSystem> fs_;
  const std::filesystem::path dir_;
  const WalConfig config_;
  std::atomic<SyncPolicy> sync_;

  mutable std::mutex writer_mu_;
  std::optional<ActiveFile> active_ ABSL_GUARDED_BY(writer_mu_);
  // The next group must start a new file (a failed group could not be cut off).
  bool needs_fresh_file_ ABSL_GUARDED_BY(writer_mu_) = false;
  uint64_t records_since_sync_ ABSL_GUARDED_BY(writer_mu_) = 0;
  std::chrono::steady_clock::time_point last_sync_ ABSL_GUARDED_BY(writer_mu_);
  uint64_t appended_ ABSL_GUARDED_BY(writer_mu_) = 0;  // bytes appended in this run, all files
  std::atomic<uint64_t> current_sequence_{0};

  // Group commit: one syncer at a time, the others wait for the position it covers.
  std::mutex durable_mu_;
  std::condition_variable durable_cv_;
  uint64_t durable_ ABSL_GUARDED_BY(durable_mu_) = 0;
  bool syncing_ ABSL_GUARDED_BY(durable_mu_) = false;

  mutable std::mutex checkpoint_mu_;
  std::optional<uint64_t> last_checkpoint_ ABSL_GUARDED_BY(checkpoint_mu_);
};

}  // namespace tessarn
