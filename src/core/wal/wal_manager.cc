/*
 * Owns the write side of the log: numbered files "wal_<sequence>.log" in one directory, one of
 * them active at a time. Writers call append under writer_mu_ to add complete frames. Under
 * Batched a sync follows when the record or time limit is reached; under Always, wait_durable lets
 * one waiting thread sync for all the others. The active file rotates to the next sequence once it
 * reaches max_log_size. appended_ and durable_ are byte positions counted across all files, and
 * comparing them tells whether an append is on disk. checkpoint logs a marker and then replaces
 * "checkpoint.meta".
 */
#include "core/wal/wal_manager.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/wal/codec.h"

namespace tessarn {

namespace {

constexpr char kCheckpointFile[] = "checkpoint.meta";
constexpr char kCheckpointTmp[] = "checkpoint.meta.tmp";

// The number in "wal_<number>" (one leading '+' accepted); nothing when the text is not one.
std::optional<uint64_t> parse_sequence(std::string_view stem) {
  // "wal_00000003" gives 3 and "wal_+7" gives 7. "wal_", "wal_3x" and values over 2^64-1 give
  // nothing. from_chars does not take '+', so it is stripped first.
  if (stem.size() <= 4 || stem.substr(0, 4) != "wal_") return std::nullopt;
  std::string_view digits = stem.substr(4);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 yields 0 instead of wrapping around.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

// Zero padding makes name order equal sequence order up to 99999999, which is the order log_files
// sorts by.
std::string WalManager::file_name(uint64_t sequence) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "wal_%08llu.log", static_cast<unsigned long long>(sequence));
  return buf;
}

// stem drops only the last extension, so "wal_00000003.log" yields "wal_00000003".
std::optional<uint64_t> WalManager::sequence_from_path(const std::filesystem::path& path) {
  return parse_sequence(path.stem().string());
}

Result<std::vector<std::filesystem::path>> WalManager::log_files(FileSystem& fs, const std::filesystem::path& dir) {
  TESSARN_ASSIGN_OR_RETURN(std::vector<std::string> names, fs.list(dir));
  std::vector<std::filesystem::path> paths;
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    // Keeps every name ending in ".log", not only wal_ ones, and callers parse the sequence
    // themselves. A name that is exactly ".log" is skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
    paths.push_back(dir / name);
  }
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return paths;
}

WalManager::WalManager(std::shared_ptr<FileSystem> fs, std::filesystem::path dir, WalConfig config)
    : fs_(std::move(fs)), dir_(std::move(dir)), config_(config), sync_(config.sync), last_sync_(std::chrono::steady_clock::now()) {}

WalManager::~WalManager() = default;

Result<std::unique_ptr<WalManager>> WalManager::open(std::shared_ptr<FileSystem> fs, std::filesystem::path dir,
                                                    WalConfig config, bool fresh_file) {
  TESSARN_TRY(fs->create_directories(dir));
  // The largest parsed sequence becomes the file to continue. If the listing fails, newest stays
  // 0.
  uint64_t newest = 0;
  if (auto names = fs->list(dir); names.ok()) {
    for (const std::string& name : *names) {
      // Skips names too short to hold "wal_", one digit and ".log" (9 characters).
      if (name.size() <= 8 || !name.ends_with(".log")) continue;
      if (auto seq = parse_sequence(std::string_view(name).substr(0, name.size() - 4))) newest = std::max(newest, *seq);
    }
  }
  std::unique_ptr<WalManager> wal(new WalManager(std::move(fs), std::move(dir), config));
  // Set before ensure_active_log, which opens this sequence, or the one after it when a fresh file
  // is asked for.
  wal->current_sequence_.store(newest, std::memory_order_release);
  // ensure_active_log expects writer_mu_ to be held.
  std::lock_guard lock(wal->writer_mu_);
  wal->needs_fresh_file_ = fresh_file;
  TESSARN_TRY(wal->ensure_active_log());
  return wal;
}

Status WalManager::open_new_file_locked(uint64_t sequence) {
  std::filesystem::path path = dir_ / file_name(sequence);
  // Checked before opening, because open_append creates the file.
  const bool existed = fs_->exists(path);
  TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<AppendFile> file, fs_->open_append(path));
  uint64_t size = 0;
  // For an existing file, its size seeds bytes_written, so rotation also counts what was already
  // there.
  if (existed) {
    TESSARN_ASSIGN_OR_RETURN(size, fs_->file_size(path));
  } else {
    TESSARN_TRY(fs_->sync_directory(dir_));  // the new name survives a power cut
  }
  active_ = ActiveFile{std::shared_ptr<AppendFile>(std::move(file)), std::move(path), size, sequence};
  current_sequence_.store(sequence, std::memory_order_release);
  return {};
}

Status WalManager::ensure_active_log() {
  // Starts a new file, either by rotating or by opening the sequence after the newest one. A
  // TxAbort marker with tx 0 then goes first, so recovery, whose pending list carries across
  // files, drops whatever uncommitted changes ended the earlier file.
  if (needs_fresh_file_) {
    if (active_) {
      TESSARN_TRY(rotate_locked());
    } else {
      TESSARN_TRY(open_new_file_locked(current_sequence() + 1));
    }
    // What the abandoned file ends with never joins a later commit.
    std::string abort;
    wal::put_framed(abort, WalRecord::marker(WalTag::TxAbort, 0));
    TESSARN_TRY(active_->file->append(abort));
    active_->bytes_written += abort.size();
    appended_ += abort.size();
    needs_fresh_file_ = false;
    return {};
  }
  if (active_) return {};
  // With no fresh file requested, appending continues in the newest existing file.
  return open_new_file_locked(current_sequence());
}

bool WalManager::sync_due() const {
  // Under Always the sync happens in wait_durable, so append never triggers one.
  if (sync_policy() == SyncPolicy::Always) return false;  // wait_durable syncs
  if (records_since_sync_ >= config_.max_records) return true;
  auto now = std::chrono::steady_clock::now();
  // With max_delay_ms 100, an append 150 ms after the last sync triggers a sync.
  return now > last_sync_ && now - last_sync_ >= std::chrono::milliseconds(config_.max_delay_ms);
}

Result<uint64_t> WalManager::append(std::string_view frames, uint64_t records) {
  std::unique_lock lock(writer_mu_);
  // Runs first, so a fresh file requested after a failed truncate is in place before these frames
  // go in.
  TESSARN_TRY(ensure_active_log());
  if (!active_) return Error::internal("WAL writer not available");
  // Where this group starts, kept so a failure can cut the file back to it.
  const uint64_t before = active_->bytes_written;
  Status written = active_->file->append(frames);
  if (written.ok()) {
    records_since_sync_ += records;
    if (sync_due()) written = sync_locked();
  }
  if (!written.ok()) {
    // Never leave part of this commit in the file for a later commit marker to complete.
    if (!active_->file->truncate(before).ok()) needs_fresh_file_ = true;
    return written.error();
  }
  active_->bytes_written += frames.size();
  appended_ += frames.size();
  // The end of this group in the byte count over all files. wait_durable waits until durable_
  // reaches it.
  const uint64_t position = appended_;
  if (active_->bytes_written >= config_.max_log_size) {
    // The group is in; a failure to start the next file shows at the next append.
    (void)rotate_locked();
  }
  return position;
}

Status WalManager::log(const WalRecord& record) {
  std::string frame;
  // One record is written as one frame, and the call returns only once the record is durable when
  // the policy is Always.
  wal::put_framed(frame, record);
  TESSARN_ASSIGN_OR_RETURN(uint64_t position, append(frame, 1));
  return wait_durable(position);
}

Status WalManager::sync_locked() {
  // If the sync fails, the counters stay as they were, so a later append tries again.
  if (active_) TESSARN_TRY(active_->file->sync());
  records_since_sync_ = 0;
  last_sync_ = std::chrono::steady_clock::now();
  return {};
}

Status WalManager::sync() {
  uint64_t position;
  {
    std::lock_guard lock(writer_mu_);
    TESSARN_TRY(sync_locked());
    // Everything appended so far is durable now: this sync covered the active file, and rotation
    // synced the earlier ones.
    position = appended_;
  }
  std::lock_guard lock(durable_mu_);
  durable_ = std::max(durable_, position);
  return {};
}

Status WalManager::wait_durable(uint64_t position) {
  // Under Batched this returns at once, and durability follows the batch limits.
  if (sync_policy() != SyncPolicy::Always) return {};
  std::unique_lock lock(durable_mu_);
  while (durable_ < position) {
    // Another thread is syncing, so this one waits and then checks again, since that sync may
    // already cover position.
    if (syncing_) {
      durable_cv_.wait(lock);
      continue;
    }
    // This thread syncs for everyone whose group is in the file by now.
    syncing_ = true;
    lock.unlock();
    uint64_t target;
    std::shared_ptr<AppendFile> file;
    {
      std::lock_guard writer(writer_mu_);
      // target and file are read under the same lock, so every byte up to target lies in this file
      // or in earlier files that are already synced. The shared pointer keeps the file open even
      // if it rotates out during the sync.
      target = appended_;
      if (active_) file = active_->file;
    }
    // The fsync runs without either lock, so appends go on meanwhile. If groups ending at 200 and
    // 300 were appended before target was read, one fsync makes both durable.
    Status synced = file ? file->sync() : Status{};
    lock.lock();
    syncing_ = false;
    if (synced.ok()) durable_ = std::max(durable_, target);
    durable_cv_.notify_all();
    // Waiters are woken on failure too. Each one finds syncing_ false and tries the sync itself.
    if (!synced.ok()) return synced;
  }
  return {};
}

Status WalManager::rotate_locked() {
  // Earlier files are complete and on disk before a later one is used, so a sync of the active
  // file covers every group appended so far.
  if (active_) TESSARN_TRY(active_->file->sync());
  // next is one above the larger of the current and the active sequence.
  const uint64_t next = std::max(current_sequence(), active_ ? active_->sequence : 0) + 1;
  // If the new file cannot be opened, the old one is put back and writing continues there.
  std::optional<ActiveFile> old = std::move(active_);
  Status opened = open_new_file_locked(next);
  if (!opened.ok()) {
    active_ = std::move(old);
    return opened;
  }
  return {};
}

Status WalManager::rotate() {
  std::lock_guard lock(writer_mu_);
  return rotate_locked();
}

Status WalManager::checkpoint(TxId tx, EpochId epoch, uint64_t log_sequence) {
  // The marker is logged and synced before the metadata is written, so "checkpoint.meta" never
  // names a checkpoint whose marker is not on disk.
  TESSARN_TRY(log(WalRecord::marker(WalTag::Checkpoint, tx.value)));
  TESSARN_TRY(sync());
  const std::string bytes = wal::encode_checkpoint(CheckpointMetadata{epoch.value, log_sequence, now_ms(), tx.value});
  const std::filesystem::path tmp = dir_ / kCheckpointTmp;
  {
    // Written to a temporary file, synced and renamed, so the metadata file is replaced whole or
    // not at all.
    TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<AppendFile> file, fs_->open_truncate(tmp));
    TESSARN_TRY(file->append(bytes));
    TESSARN_TRY(file->sync());
  }
  TESSARN_TRY(fs_->rename(tmp, dir_ / kCheckpointFile));
  TESSARN_TRY(fs_->sync_directory(dir_));
  // last_checkpoint_ changes only after every step has succeeded. It has its own mutex, so readers
  // never wait on writers.
  std::lock_guard lock(checkpoint_mu_);
  last_checkpoint_ = epoch.value;
  return {};
}

Status WalManager::remove_files_before(uint64_t sequence) {
  // Files whose sequence is below the limit are removed. Names with no sequence are kept. The
  // directory is synced only when something was removed.
  TESSARN_ASSIGN_OR_RETURN(std::vector<std::filesystem::path> files, log_files(*fs_, dir_));
  bool removed = false;
  for (const auto& path : files) {
    std::optional<uint64_t> seq = sequence_from_path(path);
    if (!seq || *seq >= sequence) continue;
    TESSARN_TRY(fs_->remove(path));
    removed = true;
  }
  if (removed) TESSARN_TRY(fs_->sync_directory(dir_));
  return {};
}

std::optional<uint64_t> WalManager::last_checkpoint() const {
  std::lock_guard lock(checkpoint_mu_);
  return last_checkpoint_;
}

}  // namespace tessarn
