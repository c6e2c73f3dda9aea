// libFuzzer target for everything that reads log and snapshot bytes from disk: the record
// decoder, the frame reader, the checkpoint metadata decoder and the snapshot loader. Each one
// gets the whole input. Any crash, sanitizer report or allocation past -malloc_limit_mb is a bug:
// these readers face torn and corrupt files, so no input may do more than fail with an error.
//
// What decodes must also encode back to bytes that decode to the same thing (compared as bytes,
// so a NaN does not count as a difference).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/wal/codec.h"
#include "core/wal/file_system.h"
#include "core/wal/reader.h"
#include "core/wal/snapshot_file.h"

namespace tessarn {
namespace {

Error unsupported() { return Error::io(std::make_error_code(std::errc::operation_not_supported)); }

// Hands out the bytes in short, uneven pieces so that the reader's buffer refills land inside
// length prefixes, payloads and checksums.
class MemoryReadFile final : public ReadFile {
 public:
  explicit MemoryReadFile(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(char* out, size_t n) override {
    size_t take = std::min({n, bytes_.size(), size_t{61}});
    std::memcpy(out, bytes_.data(), take);
    bytes_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view bytes_;
};

// One read-only file; everything else fails as an I/O error would.
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem(std::filesystem::path path, std::string_view bytes) : path_(std::move(path)), bytes_(bytes) {}

  Status create_directories(const std::filesystem::path&) override { return unsupported(); }
  bool exists(const std::filesystem::path& path) override { return path == path_; }
  Result<std::vector<std::string>> list(const std::filesystem::path&) override {
    return std::vector<std::string>{path_.filename().string()};
  }
  Result<uint64_t> file_size(const std::filesystem::path& path) override {
    if (path != path_) return Error::io(std::make_error_code(std::errc::no_such_file_or_directory));
    return uint64_t{bytes_.size()};
  }
  Result<std::unique_ptr<AppendFile>> open_append(const std::filesystem::path&) override { return unsupported(); }
  Result<std::unique_ptr<AppendFile>> open_truncate(const std::filesystem::path&) override { return unsupported(); }
  Result<std::unique_ptr<ReadFile>> open_read(const std::filesystem::path& path) override {
    if (path != path_) return Error::io(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::unique_ptr<ReadFile>(std::make_unique<MemoryReadFile>(bytes_));
  }
  Status rename(const std::filesystem::path&, const std::filesystem::path&) override { return unsupported(); }
  Status remove(const std::filesystem::path&) override { return unsupported(); }
  Status sync_directory(const std::filesystem::path&) override { return unsupported(); }
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path&) override { return unsupported(); }

 private:
  std::filesystem::path path_;
  std::string_view bytes_;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "wal_fuzz: %s\n", what);
  std::abort();
}

// A decoded record re-encodes to bytes that decode and re-encode to the same bytes.
void check_round_trip(const WalRecord& record) {
  std::string once;
  wal::put_record(once, record);
  Result<WalRecord> again = wal::decode_record(once);
  if (!again.ok()) fail("a re-encoded record does not decode");
  std::string twice;
  wal::put_record(twice, *again);
  if (once != twice) fail("a record's encoding changes on a second round trip");
}

void fuzz_record(std::string_view bytes) {
  Result<WalRecord> record = wal::decode_record(bytes);
  if (record.ok()) check_round_trip(*record);
}

void fuzz_frames(std::string_view bytes) {
  wal::FrameReader reader(std::make_unique<MemoryReadFile>(bytes));
  for (;;) {
    Result<std::optional<WalRecord>> record = reader.next_record();
    if (!record.ok() || !*record) break;
    check_round_trip(**record);
  }
}

void fuzz_checkpoint(std::string_view bytes) {
  Result<CheckpointMetadata> meta = wal::decode_checkpoint(bytes);
  if (!meta.ok()) return;
  Result<CheckpointMetadata> again = wal::decode_checkpoint(wal::encode_checkpoint(*meta));
  if (!again.ok() || !(*again == *meta)) fail("checkpoint metadata changes on a round trip");
}

void fuzz_snapshot(std::string_view bytes) {
  const std::filesystem::path path = "db/snapshot_00000001.graph";
  MemoryFileSystem fs(path, bytes);
  Result<SnapshotHeader> header = load_snapshot(fs, path, [](const WalRecord& record) {
    if (!record.is_change()) fail("the snapshot loader passed on a marker");
  });
  (void)header;
}

}  // namespace
}  // namespace tessarn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessarn::fuzz_record(bytes);
  tessarn::fuzz_frames(bytes);
  tessarn::fuzz_checkpoint(bytes);
  tessarn::fuzz_snapshot(bytes);
  // Inputs grown from log seeds rarely start with the snapshot's magic: give the loader their
  // frames too.
  static constexpr std::string_view kMagic = "TSNAPv1\n";
  if (!bytes.starts_with(kMagic)) tessarn::fuzz_snapshot(std::string(kMagic).append(bytes));
  return 0;
}
