#pragma once
// Reads the frames of one log file (or snapshot file) in order through an 8,192-byte buffer and
// checks each one. A file that ends cleanly, or inside a length prefix, is finished; a payload or
// checksum cut short, a checksum mismatch or an empty payload is an error and ends the reading.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "core/wal/file_system.h"
#include "core/wal/record.h"

namespace tessarn::wal {

class FrameReader {
 public:
  explicit FrameReader(std::unique_ptr<ReadFile> file) : file_(std::move(file)) {}

  // The next frame's payload (valid until the next call), or nothing at the end of the file.
  Result<std::optional<std::string_view>> next();
  // The next frame decoded as one record.
  Result<std::optional<WalRecord>> next_record();

  // Whether the file ended exactly after a frame (no stray bytes of a length prefix).
  bool ended_cleanly() const { return ended_cleanly_; }

 private:
  // Up to `n` bytes into `out` (appended); fewer only at the end of the file.
  Result<size_t> read_into(std::string& out, size_t n);

  std::unique_ptr<ReadFile> file_;
  char buffer_[8192];
  size_t pos_ = 0, size_ = 0;
  std::string payload_;
  std::string scratch_;
  bool ended_cleanly_ = false;
};

// "I/O error: unexpected end of file".
Error unexpected_end();

}  // namespace tessarn::wal
