// The operating system's files, for FileSystem::posix().

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/wal/file_system.h"

namespace tessarn {

namespace {

Error os_error(int err, const std::filesystem::path& path) {
  return Error::io(std::error_code(err, std::generic_category()), path.string());
}

class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixAppendFile() override { ::close(fd_); }

  Status append(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno, path_);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Status sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return os_error(errno, path_);
    }
    return {};
  }
  Status truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return os_error(errno, path_);
    return {};
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

class PosixReadFile final : public ReadFile {
 public:
  PosixReadFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadFile() override { ::close(fd_); }
  Result<size_t> read(char* out, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, out, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return os_error(errno, path_);
    }
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

Result<int> open_fd(const std::filesystem::path& path, int flags) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EINTR) return os_error(errno, path);
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  Status create_directories(const std::filesystem::path& dir) override {
    // Each directory made here is entered in its parent durably, so a power cut right after
    // opening cannot lose the log directory with the log in it.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = dir; !p.empty() && !exists(p); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno, *it);
      std::filesystem::path parent = it->parent_path().empty() ? std::filesystem::path(".") : it->parent_path();
      TESSARN_TRY(sync_directory(parent));
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return os_error(errno, dir);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR, dir);
    return {};
  }
  bool exists(const std::filesystem::path& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  Result<std::vector<std::string>> list(const std::filesystem::path& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return os_error(errno, dir);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
  }
  Result<uint64_t> file_size(const std::filesystem::path& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return os_error(errno, path);
    return static_cast<uint64_t>(st.st_size);
  }
  Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path& path) override {
    TESSARN_ASSIGN_OR_RETURN(int fd, open_fd(path, O_WRONLY | O_CREAT | O_APPEND));
    return std::unique_ptr<AppendFile>(new PosixAppendFile(fd, path));
  }
  Result<std::unique_ptr<AppendFile>> open_truncate(const std::filesystem::path& path) override {
    TESSARN_ASSIGN_OR_RETURN(int fd, open_fd(path, O_WRONLY | O_CREAT | O_TRUNC));
    return std::unique_ptr<AppendFile>(new PosixAppendFile(fd, path));
  }
  Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) override {
    TESSARN_ASSIGN_OR_RETURN(int fd, open_fd(path, O_RDONLY));
    return std::unique_ptr<ReadFile>(new PosixReadFile(fd, path));
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno, from);
    return {};
  }
  Status remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno, path);
    return {};
  }
  Status sync_directory(const std::filesystem::path& dir) override {
    TESSARN_ASSIGN_OR_RETURN(int fd, open_fd(dir, O_RDONLY | O_DIRECTORY));
    int rc;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    int err = errno;
    ::close(fd);
    if (rc != 0) return os_error(err, dir);
    return {};
  }
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) override {
    TESSARN_ASSIGN_OR_RETURN(int fd, open_fd(path, O_RDWR | O_CREAT));
    // flock locks belong to the open file: a second opening in this same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return os_error(err, path);
    }
    return std::unique_ptr<FileLock>(new PosixFileLock(fd));
  }
};

}  // namespace

std::shared_ptr<FileSystem> FileSystem::posix() {
  static const std::shared_ptr<FileSystem> instance = std::make_shared<PosixFileSystem>();
  return instance;
}

}  // namespace tessarn
