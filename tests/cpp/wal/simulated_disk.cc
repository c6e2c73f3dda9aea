/*
 * An in-memory file system for tests that keeps two copies of everything: for each file, the bytes
 * written and the bytes made durable, and for each directory, its current entries and its durable
 * entries. Files are inodes shared by both entry maps, so a renamed file keeps its contents.
 * Opening a file that must be created or truncated, and every append, sync, truncate, rename,
 * remove and directory sync, passes through step(), which counts the operation and halts the disk
 * once the limit set by halt_after is passed. power_cut rolls entries and contents back to their
 * durable copies and bumps a generation, which makes file handles opened before the cut fail.
 */
#include "simulated_disk.h"

#include <algorithm>
#include <cstring>

namespace tessarn::testing {

namespace {

Error io_error() { return Error::io(std::make_error_code(std::errc::io_error)); }
Error not_found() { return Error::io(std::make_error_code(std::errc::no_such_file_or_directory)); }

}  // namespace

// A writer bound to one inode and to the disk generation at open time, so a handle that outlives a
// power cut fails every call.
class SimulatedDisk::Append final : public AppendFile {
 public:
  Append(std::shared_ptr<SimulatedDisk> disk, std::shared_ptr<Inode> inode, uint64_t generation)
      : disk_(std::move(disk)), inode_(std::move(inode)), generation_(generation) {}

  Status append(std::string_view bytes) override {
    std::lock_guard lock(disk_->mu_);
    // A stale handle fails without counting an operation.
    if (generation_ != disk_->generation_) return io_error();
    // The append that trips the halt keeps the first half of its bytes as a torn write, for
    // example 5 of 10. Once the disk is already halted, nothing is kept.
    const bool was_running = !disk_->halted_;
    if (!disk_->step()) {
      if (was_running) inode_->data.append(bytes.substr(0, bytes.size() / 2));
      return io_error();
    }
    // Injected failures set by fail_appends: each one keeps at most failing_keep_ bytes and still
    // reports an error.
    if (disk_->failing_appends_ > 0) {
      --disk_->failing_appends_;
      inode_->data.append(bytes.substr(0, std::min(bytes.size(), disk_->failing_keep_)));
      return io_error();
    }
    inode_->data.append(bytes);
    return {};
  }

  // Makes the file's bytes durable; the entry itself survives a cut only after sync_directory. The
  // counter lets callers tell whether a step synced.
  Status sync() override {
    std::lock_guard lock(disk_->mu_);
    if (generation_ != disk_->generation_ || !disk_->step()) return io_error();
    inode_->durable = inode_->data;
    ++disk_->file_syncs_;
    return {};
  }

  // Only shrinks the file: a size past the end leaves the data as it is. An injected truncate
  // failure still counts as an operation.
  Status truncate(uint64_t size) override {
    std::lock_guard lock(disk_->mu_);
    if (generation_ != disk_->generation_ || !disk_->step() || disk_->failing_truncates_) return io_error();
    inode_->data.resize(std::min<uint64_t>(size, inode_->data.size()));
    return {};
  }

 private:
  std::shared_ptr<SimulatedDisk> disk_;
  std::shared_ptr<Inode> inode_;
  uint64_t generation_;
};

// Reads a copy of the bytes taken at open, so appends made later are not seen. At the end, read
// returns 0.
class SimulatedDisk::Reader final : public ReadFile {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<size_t> read(char* out, size_t n) override {
    n = std::min(n, bytes_.size() - pos_);
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// Releases its path from the disk's lock set when destroyed, and holds the disk alive until then.
class SimulatedDisk::Lock final : public FileLock {
 public:
  Lock(std::shared_ptr<SimulatedDisk> disk, std::string key) : disk_(std::move(disk)), key_(std::move(key)) {}
  ~Lock() override {
    std::lock_guard lock(disk_->mu_);
    disk_->locks_.erase(key_);
  }

 private:
  std::shared_ptr<SimulatedDisk> disk_;
  std::string key_;
};

// Normalised path with trailing slashes removed, except for a lone "/": "/db/wal/" gives
// "/db/wal".
std::string SimulatedDisk::key(const std::filesystem::path& path) {
  std::string k = path.lexically_normal().string();
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

// The caller holds mu_. With halt_at_ = 5, operations 1 to 5 succeed and the sixth halts the disk,
// so halt_after(0) fails the very next one.
bool SimulatedDisk::step() const {
  if (halted_) return false;
  ++operations_;
  if (halt_at_ && operations_ > *halt_at_) {
    halted_ = true;
    return false;
  }
  return true;
}

Error SimulatedDisk::dead() const { return io_error(); }

// Looks only at the current entries and returns null when either the directory or the name is
// missing.
std::shared_ptr<SimulatedDisk::Inode> SimulatedDisk::find(const std::filesystem::path& path) const {
  auto dir = current_.find(key(path.parent_path()));
  if (dir == current_.end()) return nullptr;
  auto it = dir->second.find(path.filename().string());
  return it == dir->second.end() ? nullptr : it->second;
}

// Only file and directory state is copied, not counters or halt settings. An inode present in both
// maps is copied once, so in the copy a sync still changes what a power cut restores.
std::shared_ptr<SimulatedDisk> SimulatedDisk::clone() const {
  std::lock_guard lock(mu_);
  auto copy = create();
  copy->dirs_ = dirs_;
  // Inodes are shared between the current and durable maps: copy each once.
  std::map<const Inode*, std::shared_ptr<Inode>> copied;
  auto copy_entries = [&](const std::map<std::string, Entries>& from, std::map<std::string, Entries>& to) {
    for (const auto& [dir, entries] : from) {
      for (const auto& [name, inode] : entries) {
        auto& slot = copied[inode.get()];
        if (!slot) slot = std::make_shared<Inode>(*inode);
        to[dir][name] = slot;
      }
    }
  };
  copy_entries(current_, copy->current_);
  copy_entries(durable_, copy->durable_);
  return copy;
}

// Adds the directory and each ancestor up to the root, failing if any of them is a file. power_cut
// leaves dirs_ untouched, so directories need no sync to survive it.
Status SimulatedDisk::create_directories(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  for (std::filesystem::path p = std::filesystem::path(key(dir)); !p.empty(); p = p.parent_path()) {
    if (find(p)) return Error::io(std::make_error_code(std::errc::not_a_directory));
    dirs_.insert(key(p));
    if (p == p.parent_path()) break;
  }
  return {};
}

// Answers even while halted, and counts no operation.
bool SimulatedDisk::exists(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  return dirs_.count(key(path)) != 0 || find(path) != nullptr;
}

// Lists current files plus the direct child directories of dir.
Result<std::vector<std::string>> SimulatedDisk::list(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  const std::string k = key(dir);
  if (!dirs_.count(k)) return not_found();
  std::vector<std::string> out;
  if (auto it = current_.find(k); it != current_.end()) {
    for (const auto& [name, inode] : it->second) out.push_back(name);
  }
  for (const std::string& d : dirs_) {
    if (d != k && key(std::filesystem::path(d).parent_path()) == k) out.push_back(std::filesystem::path(d).filename());
  }
  return out;
}

Result<uint64_t> SimulatedDisk::file_size(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  auto inode = find(path);
  if (!inode) return not_found();
  return uint64_t{inode->data.size()};
}

// The caller holds mu_. An operation is counted only when a file is created or truncated, and a
// new entry is current only until the directory is synced.
Result<std::shared_ptr<SimulatedDisk::Inode>> SimulatedDisk::open_inode(const std::filesystem::path& path,
                                                                         bool truncate) {
  if (!dirs_.count(key(path.parent_path()))) return not_found();
  auto inode = find(path);
  if (!inode || truncate) {
    if (!step()) return dead();
  }
  if (!inode) {
    inode = std::make_shared<Inode>();
    current_[key(path.parent_path())][path.filename().string()] = inode;
  } else if (truncate) {
    // Clears the written bytes but not the durable ones, so a cut before the next sync restores
    // the old contents.
    inode->data.clear();
  }
  return inode;
}

Result<std::unique_ptr<AppendFile>> SimulatedDisk::open_append(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  TESSARN_ASSIGN_OR_RETURN(std::shared_ptr<Inode> inode, open_inode(path, false));
  return std::unique_ptr<AppendFile>(new Append(shared_from_this(), std::move(inode), generation_));
}

Result<std::unique_ptr<AppendFile>> SimulatedDisk::open_truncate(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  TESSARN_ASSIGN_OR_RETURN(std::shared_ptr<Inode> inode, open_inode(path, true));
  return std::unique_ptr<AppendFile>(new Append(shared_from_this(), std::move(inode), generation_));
}

Result<std::unique_ptr<ReadFile>> SimulatedDisk::open_read(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  auto inode = find(path);
  if (!inode) return not_found();
  return std::unique_ptr<ReadFile>(new Reader(inode->data));
}

// Moves the same inode, but the move is lost in a power cut unless both directories are synced
// afterwards.
Status SimulatedDisk::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard lock(mu_);
  auto inode = find(from);
  if (!inode) return halted_ ? dead() : not_found();
  if (!dirs_.count(key(to.parent_path()))) return not_found();
  if (!step()) return dead();
  current_[key(from.parent_path())].erase(from.filename().string());
  current_[key(to.parent_path())][to.filename().string()] = inode;
  return {};
}

// Removes only the current entry; the file comes back after a cut unless the directory is synced.
Status SimulatedDisk::remove(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (!find(path)) return halted_ ? dead() : not_found();
  if (!step()) return dead();
  current_[key(path.parent_path())].erase(path.filename().string());
  return {};
}

// Replaces the durable entries of this one directory with its current entries; other directories
// stay as they were.
Status SimulatedDisk::sync_directory(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  const std::string k = key(dir);
  if (!dirs_.count(k)) return halted_ ? dead() : not_found();
  if (!step()) return dead();
  durable_[k] = current_[k];
  return {};
}

// Creates the file if it is missing, then refuses a second lock on the same path with a try-again
// error.
Result<std::unique_ptr<FileLock>> SimulatedDisk::lock(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (halted_) return dead();
  TESSARN_ASSIGN_OR_RETURN(std::shared_ptr<Inode> inode, open_inode(path, false));
  (void)inode;
  if (!locks_.insert(key(path)).second) return Error::io(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::unique_ptr<FileLock>(new Lock(shared_from_this(), key(path)));
}

// Restores entries and contents to their durable copies, then clears the halt and the fault
// injection. The operation counter keeps running, so a later halt_after counts from where it
// stands.
void SimulatedDisk::power_cut() {
  std::lock_guard lock(mu_);
  current_ = durable_;
  for (auto& [dir, entries] : current_) {
    for (auto& [name, inode] : entries) inode->data = inode->durable;
  }
  ++generation_;
  halted_ = false;
  halt_at_.reset();
  failing_appends_ = 0;
  failing_truncates_ = false;
}

// The limit is relative: n more operations succeed from now.
void SimulatedDisk::halt_after(uint64_t n) {
  std::lock_guard lock(mu_);
  halt_at_ = operations_ + n;
}

bool SimulatedDisk::halted() const {
  std::lock_guard lock(mu_);
  return halted_;
}

uint64_t SimulatedDisk::operations() const {
  std::lock_guard lock(mu_);
  return operations_;
}

void SimulatedDisk::fail_appends(int count, size_t keep) {
  std::lock_guard lock(mu_);
  failing_appends_ = count;
  failing_keep_ = keep;
}

void SimulatedDisk::fail_truncates(bool fail) {
  std::lock_guard lock(mu_);
  failing_truncates_ = fail;
}

uint64_t SimulatedDisk::file_syncs() const {
  std::lock_guard lock(mu_);
  return file_syncs_;
}

std::optional<std::string> SimulatedDisk::content(const std::filesystem::path& path) const {
  std::lock_guard lock(mu_);
  auto inode = find(path);
  return inode ? std::optional<std::string>(inode->data) : std::nullopt;
}

// The durable entry's durable bytes, which is what a power cut would bring back.
std::optional<std::string> SimulatedDisk::durable_content(const std::filesystem::path& path) const {
  std::lock_guard lock(mu_);
  auto dir = durable_.find(key(path.parent_path()));
  if (dir == durable_.end()) return std::nullopt;
  auto it = dir->second.find(path.filename().string());
  return it == dir->second.end() ? std::nullopt : std::optional<std::string>(it->second->durable);
}

// Sets up a file and its parent directories directly, without counting operations; when durable is
// set, it also survives power cuts.
void SimulatedDisk::put_file(const std::filesystem::path& path, std::string bytes, bool durable) {
  std::lock_guard lock(mu_);
  for (std::filesystem::path p = std::filesystem::path(key(path.parent_path())); !p.empty(); p = p.parent_path()) {
    dirs_.insert(key(p));
    if (p == p.parent_path()) break;
  }
  const std::string dir = key(path.parent_path());
  auto inode = std::make_shared<Inode>();
  inode->data = std::move(bytes);
  if (durable) inode->durable = inode->data;
  current_[dir][path.filename().string()] = inode;
  if (durable) durable_[dir][path.filename().string()] = inode;
}

// Current files only, without subdirectories, and available even while halted.
std::vector<std::string> SimulatedDisk::names(const std::filesystem::path& dir) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  if (auto it = current_.find(key(dir)); it != current_.end()) {
    for (const auto& [name, inode] : it->second) out.push_back(name);
  }
  return out;
}

}  // namespace tessarn::testing
