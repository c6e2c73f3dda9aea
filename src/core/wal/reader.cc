/*
 * Reads the frames of one file and turns them into log records. read_into copies bytes out of a
 * fixed buffer and refills it from the file whenever it is drained, so a frame can span several
 * refills. next reads a 4-byte little-endian length, the payload, and a 4-byte CRC-32, and it
 * tells a clean end (zero bytes) apart from a cut one. next_record decodes the payload returned by
 * next. payload_ and scratch_ are reused on every call, so a returned view lasts only until the
 * next call.
 */
#include "core/wal/reader.h"

#include <algorithm>
#include <cstring>

#include "core/wal/codec.h"

namespace tessarn::wal {

namespace {

class LogCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tessarn.wal"; }
  // Every code in this category means the same thing, so the message ignores the code.
  std::string message(int) const override { return "unexpected end of file"; }
};

// Reads little-endian, with byte 0 lowest: bytes 05 00 00 00 give 5. The string must hold at least
// 4 bytes.
uint32_t le32(const std::string& bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
  return v;
}

}  // namespace

Error unexpected_end() {
  static const LogCategory category;
  return Error::io(std::error_code(1, category));
}

Result<size_t> FrameReader::read_into(std::string& out, size_t n) {
  size_t got = 0;
  while (got < n) {
    // Refills only once every buffered byte is used. A read of 0 means end of file, and the loop
    // then returns with got < n.
    if (pos_ == size_) {
      TESSARN_ASSIGN_OR_RETURN(size_, file_->read(buffer_, sizeof buffer_));
      pos_ = 0;
      if (size_ == 0) break;
    }
    // Grows with the bytes that arrive: a length prefix alone never sizes an allocation.
    size_t take = std::min(n - got, size_ - pos_);
    out.append(buffer_ + pos_, take);
    pos_ += take;
    got += take;
  }
  return got;
}

Result<std::optional<std::string_view>> FrameReader::next() {
  scratch_.clear();
  TESSARN_ASSIGN_OR_RETURN(size_t got, read_into(scratch_, 4));
  // Zero bytes is a clean end. One to three bytes is a torn length prefix: it still ends the file,
  // but ended_cleanly stays false.
  if (got < 4) {
    ended_cleanly_ = got == 0;
    return std::optional<std::string_view>();
  }
  const uint32_t length = le32(scratch_);
  payload_.clear();
  TESSARN_ASSIGN_OR_RETURN(got, read_into(payload_, length));
  if (got < length) return unexpected_end();
  scratch_.clear();
  TESSARN_ASSIGN_OR_RETURN(got, read_into(scratch_, 4));
  if (got < 4) return unexpected_end();
  if (le32(scratch_) != crc32(payload_)) {
    return Error::storage(StorageError{StorageError::Kind::Corruption, "WAL checksum mismatch"});
  }
  // An empty payload passes its checksum, so it has to be rejected separately after the checksum
  // test.
  if (length == 0) return Error::storage(StorageError{StorageError::Kind::Corruption, "WAL frame with an empty payload"});
  return std::optional<std::string_view>(payload_);
}

Result<std::optional<WalRecord>> FrameReader::next_record() {
  TESSARN_ASSIGN_OR_RETURN(std::optional<std::string_view> payload, next());
  if (!payload) return std::optional<WalRecord>();
  TESSARN_ASSIGN_OR_RETURN(WalRecord record, decode_record(*payload));
  return std::optional<WalRecord>(std::move(record));
}

}  // namespace tessarn::wal
