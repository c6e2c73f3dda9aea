#pragma once
// The property indexes a database declares, and, for a database on a directory, the file that
// remembers them: <path>/indexes. Indexes hold nothing the graph does not, so the file lists only
// the declarations; opening rebuilds each index from the restored graph. The file is replaced
// whole (written beside, synced, renamed) on every change, so a crash leaves the old list or the
// new one.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "core/store/lpg_store.h"
#include "core/wal/file_system.h"

namespace tessarn {

class IndexCatalog {
 public:
  // Reads the declarations kept in `directory` (absent: in memory, nothing kept) and builds their
  // indexes in `store`. An unreadable list is reported to the log and ignored: the graph is intact
  // and indexes can be declared again.
  static std::shared_ptr<IndexCatalog> open(std::shared_ptr<LpgStore> store, std::shared_ptr<FileSystem> fs,
                                            std::optional<std::filesystem::path> directory);

  // False when the index existed already (create) or did not exist (drop); the index itself is
  // built or dropped even when the list cannot be written, which is reported as the error.
  Result<bool> create(std::string_view label, std::string_view key);
  Result<bool> drop(std::string_view label, std::string_view key);
  std::vector<std::pair<std::string, std::string>> list() const { return store_->indexes(); }

  static constexpr std::string_view kFileName = "indexes";

 private:
  IndexCatalog(std::shared_ptr<LpgStore> store, std::shared_ptr<FileSystem> fs,
               std::optional<std::filesystem::path> directory)
      : store_(std::move(store)), fs_(std::move(fs)), directory_(std::move(directory)) {}

  Status save();
  void load();

  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<FileSystem> fs_;
  std::optional<std::filesystem::path> directory_;
  std::mutex mu_;  // one change (and file write) at a time
};

}  // namespace tessarn
