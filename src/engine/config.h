#pragma once
// The configuration a database is built from. The Python layer builds one of the two standard
// configurations; nothing reads configuration files or the environment.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/memory_budget.h"
#include "core/wal/file_system.h"
#include "core/wal/wal_config.h"

namespace tessarn {

struct Config {
  std::optional<uint64_t> memory_limit;             // bytes; absent: derived from physical memory
  std::optional<std::filesystem::path> path;        // database directory; absent: in memory
  std::optional<std::filesystem::path> spill_path;  // absent: derived from `path`
  bool wal_enabled = false;                         // effective only together with `path`
  WalConfig wal;                                    // sync policy and log file size
  std::shared_ptr<FileSystem> file_system;          // absent: the operating system's files

  static Config in_memory();
  static Config persistent(std::filesystem::path directory);

  bool is_persistent() const { return path.has_value(); }
  // The memory budget: the explicit limit or 0.75 of physical memory; spill into the configured
  // directory, else <path>/spill, else nowhere.
  BufferManagerConfig buffer_manager_config() const;
};

}  // namespace tessarn
