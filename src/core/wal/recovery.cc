/*
 * Replays a log directory after a restart. read_checkpoint_metadata loads "checkpoint.meta" if it
 * exists. recover walks the log files in name order, reads each one through FrameReader, and holds
 * changes in pending until a TxCommit releases them to apply in order. pending carries over from
 * one file to the next, so a transaction whose commit marker lies in a later file still takes
 * effect, unless its earlier file was damaged. The outcome counts the records passed on and says
 * whether the newest file can still be appended to.
 */
#include "core/wal/recovery.h"

#include <cerrno>

#include "common/diagnostics.h"
#include "common/value.h"
#include "core/wal/codec.h"
#include "core/wal/reader.h"
#include "core/wal/wal_manager.h"

namespace tessarn {

namespace {

std::string quoted(const std::filesystem::path& path) {
  std::string out;
  append_quoted(out, path.string());
  return out;
}

}  // namespace

Result<std::optional<CheckpointMetadata>> WalRecovery::read_checkpoint_metadata() {
  const std::filesystem::path path = dir_ / "checkpoint.meta";
  if (!fs_->exists(path)) return std::optional<CheckpointMetadata>();
  TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> file, fs_->open_read(path));
  std::string bytes;
  char buf[256];
  for (;;) {
    TESSARN_ASSIGN_OR_RETURN(size_t n, file->read(buf, sizeof buf));
    if (n == 0) break;
    bytes.append(buf, n);
    // Gives up once more than 4096 bytes have collected, which bounds memory for an oversized or
    // foreign file.
    if (bytes.size() > 4096) return Error::serialization("checkpoint metadata is too long");
  }
  TESSARN_ASSIGN_OR_RETURN(CheckpointMetadata meta, wal::decode_checkpoint(bytes));
  return std::optional<CheckpointMetadata>(meta);
}

Result<WalRecovery::Outcome> WalRecovery::recover(std::optional<CheckpointMetadata> checkpoint, uint64_t first_sequence,
                                                  const std::function<void(const WalRecord&)>& apply) {
  Outcome outcome;
  std::vector<std::filesystem::path> files;
  // If the listing fails, files stays empty, so recovery applies nothing and reports no fresh-file
  // need.
  if (auto listed = WalManager::log_files(*fs_, dir_); listed.ok()) files = std::move(*listed);
  if (checkpoint) {
    log_event(LogLevel::Info, "Recovering from checkpoint at epoch " + std::to_string(checkpoint->epoch) +
                                  ", starting from log sequence " + std::to_string(checkpoint->log_sequence));
  }
  std::vector<WalRecord> pending;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path& path = files[i];
    const bool newest = i + 1 == files.size();
    // A name with no readable sequence counts as 0, so any first_sequence above 0 skips it.
    const uint64_t sequence = WalManager::sequence_from_path(path).value_or(0);
    if (sequence < first_sequence) {
      log_event(LogLevel::Debug, "Skipping log file " + quoted(path) + " (sequence " + std::to_string(sequence) +
                                     " < checkpoint " + std::to_string(first_sequence) + ")");
      continue;
    }
    auto opened = fs_->open_read(path);
    if (!opened.ok()) {
      const Error& e = opened.error();
      // A file removed between listing and opening is skipped. Any other open error stops
      // recovery.
      if (e.kind() == Error::Kind::Io && e.io_code() == std::errc::no_such_file_or_directory) continue;
      return e;
    }
    wal::FrameReader reader(std::move(*opened));
    bool damaged = false;
    for (;;) {
      auto next = reader.next_record();
      if (!next.ok()) {
        log_event(LogLevel::Warning, "WAL corruption detected in " + quoted(path) + ": " + next.error().render());
        damaged = true;
        break;
      }
      if (!*next) break;
      WalRecord& record = **next;
      switch (record.tag) {
        case WalTag::TxCommit:
          for (const WalRecord& change : pending) apply(change);
          // Example: three changes and then a commit add 4 to records. The commit itself reaches
          // apply after its changes.
          outcome.records += pending.size() + 1;
          pending.clear();
          apply(record);
          break;
        case WalTag::TxAbort:
          pending.clear();
          break;
        // Drops the waiting changes as an abort does, but the marker is counted and passed on.
        case WalTag::Checkpoint:
          pending.clear();
          ++outcome.records;
          apply(record);
          break;
        default:
          pending.push_back(std::move(record));
      }
    }
    // The commit for these changes would have been in the damaged part, so they are discarded
    // rather than carried into the next file.
    if (damaged) pending.clear();
    // Only the last file decides. It is true when reading hit damage, stopped inside a length
    // prefix, or left changes with no commit after them.
    if (newest) outcome.newest_needs_fresh_file = damaged || !reader.ended_cleanly() || !pending.empty();
  }
  return outcome;
}

Result<std::vector<WalRecord>> WalRecovery::recover_internal(std::optional<CheckpointMetadata> checkpoint) {
  std::vector<WalRecord> records;
  // first_sequence 0 reads every log file.
  TESSARN_TRY(recover(checkpoint, 0, [&](const WalRecord& r) { records.push_back(r); }));
  return records;
}

}  // namespace tessarn
