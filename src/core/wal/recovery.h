#pragma once
// WalRecovery: reads the checkpoint metadata and the log files of a "wal" directory, checks every
// frame, and passes on the changes that take effect: those a TxCommit follows. A TxAbort drops the
// changes before it; changes still waiting after the last file never happened. Recovery never
// writes to the directory.
//
// A damaged frame (cut short, wrong checksum, undecodable) ends the reading of its file with a
// warning; recovery goes on with the next file. The changes of that file that wait for a commit are
// dropped with it: their commit marker, if any, was in the damaged part.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "core/wal/file_system.h"
#include "core/wal/record.h"

namespace tessarn {

class WalRecovery {
 public:
  WalRecovery(std::shared_ptr<FileSystem> fs, std::filesystem::path dir) : fs_(std::move(fs)), dir_(std::move(dir)) {}

  // Nothing when "checkpoint.meta" does not exist.
  Result<std::optional<CheckpointMetadata>> read_checkpoint_metadata();

  struct Outcome {
    uint64_t records = 0;         // records passed on
    // The newest file ends in damage, stray bytes or changes no commit follows: appending behind
    // them would hide or join later records.
    bool newest_needs_fresh_file = false;
  };
  // Passes each record that takes effect to `apply`, in log order (changes, then their TxCommit;
  // Checkpoint markers too). Files whose sequence is below `first_sequence` are skipped.
  Result<Outcome> recover(std::optional<CheckpointMetadata> checkpoint, uint64_t first_sequence,
                          const std::function<void(const WalRecord&)>& apply);
  // The same records as a list, skipping nothing.
  Result<std::vector<WalRecord>> recover_internal(std::optional<CheckpointMetadata> checkpoint);

 private:
  std::shared_ptr<FileSystem> fs_;
  std::filesystem::path dir_;
};

}  // namespace tessarn
