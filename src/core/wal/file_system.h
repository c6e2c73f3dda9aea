#pragma once
// The file operations the log and the snapshot files need, behind one interface: the database uses
// the operating system's files; tests substitute a disk that loses what was not synced (a power
// cut) or fails on demand.
//
// Every failure is an I/O error value carrying the operating system's error code.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessarn {

// A file open for appending. Writes go straight to the operating system (no buffer here).
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual Status append(std::string_view bytes) = 0;
  // Forces what was appended to stable storage.
  virtual Status sync() = 0;
  // Cuts the file back to `size` bytes.
  virtual Status truncate(uint64_t size) = 0;
};

class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // Up to `n` bytes; 0 at the end of the file.
  virtual Result<size_t> read(char* out, size_t n) = 0;
};

// A lock held on a file for as long as the object lives.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The process's files.
  static std::shared_ptr<FileSystem> posix();

  virtual Status create_directories(const std::filesystem::path& dir) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
  // The names (not paths) of the entries of `dir`.
  virtual Result<std::vector<std::string>> list(const std::filesystem::path& dir) = 0;
  virtual Result<uint64_t> file_size(const std::filesystem::path& path) = 0;
  // Creates the file if absent (permission bits 0666 before the umask).
  virtual Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) = 0;
  // Creates the file, or empties it.
  virtual Result<std::unique_ptr<AppendFile>> open_truncate(const std::filesystem::path& path) = 0;
  virtual Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual Status remove(const std::filesystem::path& path) = 0;
  // Makes the directory's entries (files created, renamed or removed in it) durable.
  virtual Status sync_directory(const std::filesystem::path& dir) = 0;
  // An exclusive lock on `path` (created if absent), refused at once when another holder has it.
  virtual Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) = 0;
};

}  // namespace tessarn
