#pragma once
// An in-memory FileSystem for tests that models what a power cut keeps: for every file the content
// as of its last sync, for every directory the entries as of its last sync_directory. power_cut()
// throws away everything else. It can also stop working after a number of operations (the moment
// the power goes) or fail appends and truncates on demand.
//
// Directories themselves count as durable once created. Not thread-safe beyond one mutex around
// every call, which is all the database needs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/wal/file_system.h"

namespace tessarn::testing {

class SimulatedDisk : public FileSystem, public std::enable_shared_from_this<SimulatedDisk> {
 public:
  static std::shared_ptr<SimulatedDisk> create() { return std::shared_ptr<SimulatedDisk>(new SimulatedDisk()); }
  // An independent copy of the current state (handles opened on this disk do not carry over).
  std::shared_ptr<SimulatedDisk> clone() const;

  // --- FileSystem ---
  Status create_directories(const std::filesystem::path& dir) override;
  bool exists(const std::filesystem::path& path) override;
  Result<std::vector<std::string>> list(const std::filesystem::path& dir) override;
  Result<uint64_t> file_size(const std::filesystem::path& path) override;
  Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) override;
  Result<std::unique_ptr<AppendFile>> open_truncate(const std::filesystem::path& path) override;
  Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status remove(const std::filesystem::path& path) override;
  Status sync_directory(const std::filesystem::path& dir) override;
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) override;

  // --- Power ---
  // Keeps only what is durable and brings the disk back to life; handles opened before fail.
  void power_cut();
  // After `n` more state-changing operations (appends, syncs, truncates, creations, renames,
  // removals, directory syncs) every call fails, as if the machine had stopped. The append that
  // hits the limit writes half of its bytes first (a torn write).
  void halt_after(uint64_t n);
  bool halted() const;
  // State-changing operations so far.
  uint64_t operations() const;

  // --- Failures on demand ---
  // The next `count` appends fail after writing their first `keep` bytes.
  void fail_appends(int count, size_t keep = 0);
  void fail_truncates(bool fail);

  // --- Inspection and set-up ---
  uint64_t file_syncs() const;  // AppendFile::sync calls that succeeded
  std::optional<std::string> content(const std::filesystem::path& path) const;
  std::optional<std::string> durable_content(const std::filesystem::path& path) const;
  // Writes a whole file, durable (content and name) unless `durable` is false.
  void put_file(const std::filesystem::path& path, std::string bytes, bool durable = true);
  std::vector<std::string> names(const std::filesystem::path& dir) const;

 private:
  struct Inode {
    std::string data;
    std::string durable;
  };
  using Entries = std::map<std::string, std::shared_ptr<Inode>>;
  class Append;
  class Reader;
  class Lock;

  SimulatedDisk() = default;
  static std::string key(const std::filesystem::path& path);
  // Counts a state-changing operation; false when the disk has stopped.
  bool step() const;
  Error dead() const;
  std::shared_ptr<Inode> find(const std::filesystem::path& path) const;
  Result<std::shared_ptr<Inode>> open_inode(const std::filesystem::path& path, bool truncate);

  mutable std::mutex mu_;
  std::set<std::string> dirs_;
  std::map<std::string, Entries> current_;  // by directory
  std::map<std::string, Entries> durable_;
  std::set<std::string> locks_;
  uint64_t generation_ = 0;  // handles of an earlier generation died with a power cut
  mutable uint64_t operations_ = 0;
  mutable std::optional<uint64_t> halt_at_;
  mutable bool halted_ = false;
  int failing_appends_ = 0;
  size_t failing_keep_ = 0;
  bool failing_truncates_ = false;
  uint64_t file_syncs_ = 0;
};

}  // namespace tessarn::testing
