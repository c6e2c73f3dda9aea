#pragma once
// The log's byte format: variable-length integers, values, records, frames and the checkpoint
// metadata. Files written by one build are read by another, so every byte here is fixed.
//
// Unsigned integers: a value <= 250 is one byte; 251 + 2 bytes, 252 + 4 bytes, 253 + 8 bytes
// (little-endian) otherwise. Signed integers are zig-zag mapped first. A frame is the payload
// length (u32 LE), the payload, and the CRC-32 of the payload (u32 LE).
//
// Decoding never trusts a length: nothing is allocated beyond the bytes that remain, and nested
// values are decoded with an explicit stack.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/value.h"
#include "core/wal/record.h"

namespace tessarn::wal {

inline constexpr size_t kFrameOverhead = 8;  // length prefix + checksum
// Deeper values are refused when decoding (values from Python nest at most 256 levels).
inline constexpr size_t kMaxValueNesting = 1000;

// --- Encoding: appends to `out` ---
void put_unsigned(std::string& out, uint64_t v);
void put_signed(std::string& out, int64_t v);
void put_text(std::string& out, std::string_view text);
void put_value(std::string& out, const Value& value);
void put_record(std::string& out, const WalRecord& record);

// Frames: begin_frame reserves the length prefix and returns the payload's offset; end_frame
// fills in the length and appends the checksum.
size_t begin_frame(std::string& out);
void end_frame(std::string& out, size_t payload_offset);
void put_framed(std::string& out, const WalRecord& record);

uint32_t crc32(std::string_view bytes);

// Framed records written straight from views, without building a WalRecord (the commit path).
void frame_create_node(std::string& out, uint64_t id, std::span<const std::string_view> labels);
void frame_create_edge(std::string& out, uint64_t id, uint64_t src, uint64_t dst, std::string_view type);
// Set*Property with a value; Remove*Property, AddLabel and RemoveLabel with `value` null.
void frame_keyed(std::string& out, WalTag tag, uint64_t id, std::string_view text, const Value* value);
// Deletions and the markers.
void frame_id(std::string& out, WalTag tag, uint64_t id);

// --- Decoding ---
// Reads fields from a byte range; every failure is a serialization error naming what was wrong.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }

  Result<uint64_t> unsigned_int();
  Result<int64_t> signed_int();
  Result<uint32_t> tag();  // a variant tag: at most four bytes
  Result<std::string> text();
  Result<Value> value();
  Result<WalRecord> record();

 private:
  Result<std::string_view> take(size_t n, const char* what);
  const char* pos_;
  const char* end_;
};

// A whole payload as one record; bytes left over after it are an error.
Result<WalRecord> decode_record(std::string_view payload);

std::string encode_checkpoint(const CheckpointMetadata& meta);
Result<CheckpointMetadata> decode_checkpoint(std::string_view bytes);

}  // namespace tessarn::wal
