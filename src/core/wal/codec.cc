/*
 * Turns log records, values and checkpoint metadata into the fixed byte format and back. On the
 * encoding side, put_record and the frame_* helpers build a payload from put_unsigned, put_text
 * and put_value; begin_frame reserves a length prefix that end_frame patches once the payload is
 * complete, then end_frame appends the payload's CRC. On the decoding side, Decoder walks one byte
 * range through take(), and each read advances the shared cursor, so fields must be read in
 * exactly the order they were written. Nested values go through explicit stacks in both
 * directions.
 */
#include "core/wal/codec.h"

#include <bit>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "common/utf8.h"

namespace tessarn::wal {

namespace {

// Bytes 0 to 250 are the value itself; these three markers announce a 2-, 4- or 8-byte
// little-endian value that follows, and 254 and 255 are refused by the decoder.
constexpr uint8_t kU16 = 251, kU32 = 252, kU64 = 253;

// Lowest byte first: v = 0x1234 with bytes = 2 appends 0x34 then 0x12.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t get_le(const char* p, int bytes) {
  uint64_t v = 0;
  // Each char is narrowed to uint8_t before widening, so a byte of 0x80 or above is not
  // sign-extended into the upper bits.
  for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

Error malformed(std::string text) { return Error::serialization(std::move(text)); }


}  // namespace

// Picks the shortest form: 250 is the single byte FA, 251 is FB FB 00, and 70000 (0x11170) is FC
// 70 11 01 00.
void put_unsigned(std::string& out, uint64_t v) {
  if (v <= 250) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xffff) {
    out.push_back(static_cast<char>(kU16));
    put_le(out, v, 2);
  } else if (v <= 0xffffffffu) {
    out.push_back(static_cast<char>(kU32));
    put_le(out, v, 4);
  } else {
    out.push_back(static_cast<char>(kU64));
    put_le(out, v, 8);
  }
}

// Zig-zag mapping keeps small magnitudes small: 0 becomes 0, -1 becomes 1 (~u is 0, so (0 << 1) |
// 1), 1 becomes 2 and -2 becomes 3. Values from -125 to 125 fit in one byte.
void put_signed(std::string& out, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  put_unsigned(out, v >= 0 ? u << 1 : (~u << 1) | 1);
}

// A length prefix followed by the raw bytes. No UTF-8 check is made here; the decoder checks text
// fields but not byte arrays.
void put_text(std::string& out, std::string_view text) {
  put_unsigned(out, text.size());
  out.append(text);
}

// Writes in pre-order: each value puts its kind number and then its payload. A container puts only
// its count and pushes a Pending entry, and its elements are written one at a time by the loop
// below. The kind goes out as its enum number, which Decoder::value reads back as tags 0 to 8.
void put_value(std::string& out, const Value& root) {
  // Lists and maps nest as deep as users made them: an explicit stack, no recursion.
  struct Pending {
    const Value* list = nullptr;  // elements of a list
    const MapEntry* map = nullptr;  // or entries of a map
    size_t next = 0;
    size_t size = 0;
  };
  std::vector<Pending> stack;
  const Value* current = &root;
  for (;;) {
    if (current) {
      const Value& v = *current;
      current = nullptr;
      put_unsigned(out, static_cast<uint32_t>(v.kind()));
      switch (v.kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: out.push_back(v.as_bool() ? 1 : 0); break;
        case ValueKind::Int64: put_signed(out, v.as_int64()); break;
        case ValueKind::Float64: put_le(out, std::bit_cast<uint64_t>(v.as_float64()), 8); break;
        case ValueKind::String: put_text(out, v.as_string()); break;
        case ValueKind::Bytes: put_text(out, v.as_bytes()); break;
        case ValueKind::Timestamp: put_signed(out, v.as_timestamp().micros); break;
        case ValueKind::List: {
          auto items = v.as_list();
          put_unsigned(out, items.size());
          stack.push_back(Pending{items.data(), nullptr, 0, items.size()});
          break;
        }
        case ValueKind::Map: {
          auto entries = v.as_map();  // kept in key order
          put_unsigned(out, entries.size());
          stack.push_back(Pending{nullptr, entries.data(), 0, entries.size()});
          break;
        }
      }
    }
    while (!stack.empty() && stack.back().next == stack.back().size) stack.pop_back();
    if (stack.empty()) return;
    Pending& top = stack.back();
    if (top.list) {
      current = &top.list[top.next++];
    } else {
      // A map entry is its key text followed by its value, which is the order Decoder::value reads
      // them in.
      const MapEntry& entry = top.map[top.next++];
      put_text(out, entry.key.text());
      current = &entry.value;
    }
  }
}

// The tag, then the id, then the fields that tag carries, in the same order Decoder::record reads
// them.
void put_record(std::string& out, const WalRecord& r) {
  put_unsigned(out, static_cast<uint32_t>(r.tag));
  put_unsigned(out, r.id);
  switch (r.tag) {
    case WalTag::CreateNode:
      put_unsigned(out, r.labels.size());
      for (const std::string& label : r.labels) put_text(out, label);
      break;
    case WalTag::CreateEdge:
      put_unsigned(out, r.src);
      put_unsigned(out, r.dst);
      put_text(out, r.text);
      break;
    case WalTag::SetNodeProperty:
    case WalTag::SetEdgeProperty:
      put_text(out, r.text);
      put_value(out, r.value);
      break;
    case WalTag::RemoveNodeProperty:
    case WalTag::RemoveEdgeProperty:
    case WalTag::AddLabel:
    case WalTag::RemoveLabel:
      put_text(out, r.text);
      break;
    case WalTag::DeleteNode:
    case WalTag::DeleteEdge:
    case WalTag::TxCommit:
    case WalTag::TxAbort:
    case WalTag::Checkpoint:
      break;
  }
}

// Four zero bytes hold the place of the length prefix. The returned offset is where the payload
// starts, which end_frame needs.
size_t begin_frame(std::string& out) {
  out.append(4, '\0');
  return out.size();
}

void end_frame(std::string& out, size_t payload_offset) {
  // The length counts the payload only. The whole frame is length + kFrameOverhead bytes.
  const size_t length = out.size() - payload_offset;
  const uint64_t prefix = length;
  for (int i = 0; i < 4; ++i) out[payload_offset - 4 + i] = static_cast<char>((prefix >> (8 * i)) & 0xff);
  // The checksum covers the payload alone, not the length prefix in front of it.
  put_le(out, crc32(std::string_view(out).substr(payload_offset)), 4);
}

void put_framed(std::string& out, const WalRecord& record) {
  size_t at = begin_frame(out);
  put_record(out, record);
  end_frame(out, at);
}

namespace {

// Writes the same tag and id head as put_record, so a frame_* helper yields the same bytes as
// put_framed on the equivalent WalRecord.
size_t begin_record(std::string& out, WalTag tag, uint64_t id) {
  size_t at = begin_frame(out);
  put_unsigned(out, static_cast<uint32_t>(tag));
  put_unsigned(out, id);
  return at;
}

}  // namespace

void frame_create_node(std::string& out, uint64_t id, std::span<const std::string_view> labels) {
  size_t at = begin_record(out, WalTag::CreateNode, id);
  put_unsigned(out, labels.size());
  for (std::string_view label : labels) put_text(out, label);
  end_frame(out, at);
}

void frame_create_edge(std::string& out, uint64_t id, uint64_t src, uint64_t dst, std::string_view type) {
  size_t at = begin_record(out, WalTag::CreateEdge, id);
  put_unsigned(out, src);
  put_unsigned(out, dst);
  put_text(out, type);
  end_frame(out, at);
}

// With value null nothing follows the text, which matches what put_record writes for the
// Remove*Property, AddLabel and RemoveLabel tags.
void frame_keyed(std::string& out, WalTag tag, uint64_t id, std::string_view text, const Value* value) {
  size_t at = begin_record(out, tag, id);
  put_text(out, text);
  if (value) put_value(out, *value);
  end_frame(out, at);
}

void frame_id(std::string& out, WalTag tag, uint64_t id) {
  size_t at = begin_record(out, tag, id);
  end_frame(out, at);
}

// zlib's crc32 with a null buffer returns the initial CRC. The ranges are fed in pieces of at most
// 2^30 bytes so each length fits a uInt.
uint32_t crc32(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed very large ranges in pieces.
  while (!bytes.empty()) {
    size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

// --- Decoding ---

Result<std::string_view> Decoder::take(size_t n, const char* what) {
  // Checked before advancing, so a short read leaves pos_ unchanged.
  if (remaining() < n) return malformed(std::string("unexpected end of data in ") + what);
  std::string_view bytes(pos_, n);
  pos_ += n;
  return bytes;
}

// One marker byte, then 0, 2, 4 or 8 more bytes. A non-shortest form, such as 5 written as FB 05
// 00, is accepted.
Result<uint64_t> Decoder::unsigned_int() {
  TESSARN_ASSIGN_OR_RETURN(std::string_view first, take(1, "an unsigned integer"));
  const uint8_t marker = static_cast<uint8_t>(first[0]);
  int width = 0;
  switch (marker) {
    case kU16: width = 2; break;
    case kU32: width = 4; break;
    case kU64: width = 8; break;
    case 254:
    case 255: return malformed("invalid integer marker byte " + std::to_string(marker));
    default: return uint64_t{marker};
  }
  TESSARN_ASSIGN_OR_RETURN(std::string_view bytes, take(width, "an unsigned integer"));
  return get_le(bytes.data(), width);
}

Result<int64_t> Decoder::signed_int() {
  TESSARN_ASSIGN_OR_RETURN(uint64_t u, unsigned_int());
  // Undoes zig-zag: ~(u & 1) + 1 is 0 for even u and all ones for odd u. So u = 2 gives 1 ^ 0 = 1,
  // and u = 3 gives 1 ^ ~0 = -2.
  return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

Result<uint32_t> Decoder::tag() {
  // Refusing the 8-byte marker keeps a tag within four bytes, so the cast below loses nothing.
  if (!at_end() && static_cast<uint8_t>(*pos_) == kU64) return malformed("invalid marker byte 253 in a variant tag");
  TESSARN_ASSIGN_OR_RETURN(uint64_t v, unsigned_int());
  return static_cast<uint32_t>(v);
}

Result<std::string> Decoder::text() {
  TESSARN_ASSIGN_OR_RETURN(uint64_t length, unsigned_int());
  // take() would also refuse this, but checking first gives an error that names the length.
  if (length > remaining()) return malformed("text length " + std::to_string(length) + " exceeds the data");
  TESSARN_ASSIGN_OR_RETURN(std::string_view bytes, take(length, "a text"));
  // Text must be valid UTF-8. Byte arrays (tag 5) are read without this check.
  if (!valid_utf8(bytes)) return malformed("invalid UTF-8 in a text");
  return std::string(bytes);
}

// Each pass of the outer loop reads exactly one value. A scalar becomes `done`. A list or map only
// pushes an Open and leaves `done` empty. Take the list [1] (bytes 07 01 02 02): the push leaves
// left = 1, so the closing loop breaks out. The next pass reads the integer 1, appends it to the
// list and brings left to 0. The closing loop then builds the list, pops it and returns it because
// the stack is empty.
Result<Value> Decoder::value() {
  // A list or map being filled; finished containers become the next element of the one below.
  struct Open {
    bool is_map;
    uint64_t left;
    std::vector<Value> items;
    std::vector<std::pair<PropertyKey, Value>> entries;
    PropertyKey key;
  };
  std::vector<Open> stack;
  for (;;) {
    // Inside a map, the key comes before each value.
    if (!stack.empty() && stack.back().is_map) {
      TESSARN_ASSIGN_OR_RETURN(std::string key, text());
      stack.back().key = PropertyKey(key);
    }
    // Written as this->tag() because the local named tag hides the member function.
    TESSARN_ASSIGN_OR_RETURN(uint32_t tag, this->tag());
    std::optional<Value> done;
    switch (tag) {
      case 0: done = Value::null(); break;
      case 1: {
        TESSARN_ASSIGN_OR_RETURN(std::string_view b, take(1, "a boolean"));
        // Only 0 and 1 are accepted, so each boolean has a single encoding.
        if (b[0] != 0 && b[0] != 1) return malformed("invalid boolean byte " + std::to_string(uint8_t(b[0])));
        done = Value::boolean(b[0] == 1);
        break;
      }
      case 2: {
        TESSARN_ASSIGN_OR_RETURN(int64_t i, signed_int());
        done = Value::integer(i);
        break;
      }
      case 3: {
        TESSARN_ASSIGN_OR_RETURN(std::string_view b, take(8, "a float"));
        done = Value::floating(std::bit_cast<double>(get_le(b.data(), 8)));
        break;
      }
      case 4: {
        TESSARN_ASSIGN_OR_RETURN(std::string s, text());
        done = Value::string(s);
        break;
      }
      case 5: {
        TESSARN_ASSIGN_OR_RETURN(uint64_t length, unsigned_int());
        if (length > remaining()) return malformed("byte array length " + std::to_string(length) + " exceeds the data");
        TESSARN_ASSIGN_OR_RETURN(std::string_view b, take(length, "a byte array"));
        done = Value::bytes(b);
        break;
      }
      case 6: {
        TESSARN_ASSIGN_OR_RETURN(int64_t us, signed_int());
        done = Value::timestamp(Timestamp(us));
        break;
      }
      case 7:
      case 8: {
        TESSARN_ASSIGN_OR_RETURN(uint64_t count, unsigned_int());
        // Values are released recursively: nesting no writer produces is refused.
        if (stack.size() >= kMaxValueNesting) return malformed("value nested more than " + std::to_string(kMaxValueNesting) + " levels");
        // Every element takes at least one byte (a map entry two).
        if (count > remaining()) return malformed("element count " + std::to_string(count) + " exceeds the data");
        // Nothing is reserved from the count: an element is many times its smallest encoding, and
        // nested containers would each reserve for the same remaining bytes (quadratic memory).
        // The vectors grow with the elements that do decode.
        stack.push_back(Open{tag == 8, count, {}, {}, {}});
        break;
      }
      default: return malformed("unknown value tag " + std::to_string(tag));
    }
    // Close every container that is now complete, passing each up as a finished element.
    for (;;) {
      if (!done) {
        if (stack.back().left != 0) break;
        Open& top = stack.back();
        // The container is built from its elements in the order they were read.
        done = top.is_map ? Value::map(std::move(top.entries)) : Value::list(std::move(top.items));
        stack.pop_back();
      }
      if (stack.empty()) return std::move(*done);
      Open& parent = stack.back();
      if (parent.is_map) {
        // The key was stored in parent.key at the top of the pass that began this entry, so it is
        // paired with its own value.
        parent.entries.emplace_back(std::move(parent.key), std::move(*done));
      } else {
        parent.items.push_back(std::move(*done));
      }
      --parent.left;
      done.reset();
    }
  }
}

Result<WalRecord> Decoder::record() {
  TESSARN_ASSIGN_OR_RETURN(uint32_t tag, this->tag());
  // The tag is range-checked before the cast, so the switch below only sees enumerators.
  if (tag >= kWalTagCount) return malformed("unknown record tag " + std::to_string(tag));
  WalRecord r;
  r.tag = static_cast<WalTag>(tag);
  TESSARN_ASSIGN_OR_RETURN(r.id, unsigned_int());
  switch (r.tag) {
    case WalTag::CreateNode: {
      TESSARN_ASSIGN_OR_RETURN(uint64_t count, unsigned_int());
      // Not reserved from the count: a one-byte label is a 32-byte string here.
      if (count > remaining()) return malformed("label count " + std::to_string(count) + " exceeds the data");
      for (uint64_t i = 0; i < count; ++i) {
        TESSARN_ASSIGN_OR_RETURN(std::string label, text());
        r.labels.push_back(std::move(label));
      }
      break;
    }
    case WalTag::CreateEdge: {
      TESSARN_ASSIGN_OR_RETURN(r.src, unsigned_int());
      TESSARN_ASSIGN_OR_RETURN(r.dst, unsigned_int());
      TESSARN_ASSIGN_OR_RETURN(r.text, text());
      break;
    }
    case WalTag::SetNodeProperty:
    case WalTag::SetEdgeProperty: {
      TESSARN_ASSIGN_OR_RETURN(r.text, text());
      TESSARN_ASSIGN_OR_RETURN(r.value, value());
      break;
    }
    case WalTag::RemoveNodeProperty:
    case WalTag::RemoveEdgeProperty:
    case WalTag::AddLabel:
    case WalTag::RemoveLabel: {
      TESSARN_ASSIGN_OR_RETURN(r.text, text());
      break;
    }
    case WalTag::DeleteNode:
    case WalTag::DeleteEdge:
    case WalTag::TxCommit:
    case WalTag::TxAbort:
    case WalTag::Checkpoint:
      break;
  }
  return r;
}

// The payload must be exactly one record; any trailing bytes, for example 3, give "3 bytes left
// after a record".
Result<WalRecord> decode_record(std::string_view payload) {
  Decoder decoder(payload);
  TESSARN_ASSIGN_OR_RETURN(WalRecord record, decoder.record());
  if (!decoder.at_end()) return malformed(std::to_string(decoder.remaining()) + " bytes left after a record");
  return record;
}

// The checkpoint metadata is four unsigned integers with no framing, written in the order
// decode_checkpoint reads them back.
std::string encode_checkpoint(const CheckpointMetadata& meta) {
  std::string out;
  put_unsigned(out, meta.epoch);
  put_unsigned(out, meta.log_sequence);
  put_unsigned(out, meta.timestamp_ms);
  put_unsigned(out, meta.tx_id);
  return out;
}

Result<CheckpointMetadata> decode_checkpoint(std::string_view bytes) {
  Decoder d(bytes);
  CheckpointMetadata meta;
  TESSARN_ASSIGN_OR_RETURN(meta.epoch, d.unsigned_int());
  TESSARN_ASSIGN_OR_RETURN(meta.log_sequence, d.unsigned_int());
  TESSARN_ASSIGN_OR_RETURN(meta.timestamp_ms, d.unsigned_int());
  TESSARN_ASSIGN_OR_RETURN(meta.tx_id, d.unsigned_int());
  return meta;
}

}  // namespace tessarn::wal

namespace tessarn {

// Returns "?" for a value outside the listed enumerators.
const char* wal_tag_name(WalTag tag) {
  switch (tag) {
    case WalTag::CreateNode: return "CreateNode";
    case WalTag::DeleteNode: return "DeleteNode";
    case WalTag::CreateEdge: return "CreateEdge";
    case WalTag::DeleteEdge: return "DeleteEdge";
    case WalTag::SetNodeProperty: return "SetNodeProperty";
    case WalTag::SetEdgeProperty: return "SetEdgeProperty";
    case WalTag::TxCommit: return "TxCommit";
    case WalTag::TxAbort: return "TxAbort";
    case WalTag::Checkpoint: return "Checkpoint";
    case WalTag::RemoveNodeProperty: return "RemoveNodeProperty";
    case WalTag::RemoveEdgeProperty: return "RemoveEdgeProperty";
    case WalTag::AddLabel: return "AddLabel";
    case WalTag::RemoveLabel: return "RemoveLabel";
  }
  return "?";
}

// Compares every field, including the ones a tag does not use, so records that differ only in
// unused fields are unequal.
bool operator==(const WalRecord& a, const WalRecord& b) {
  return a.tag == b.tag && a.id == b.id && a.src == b.src && a.dst == b.dst && a.text == b.text &&
         a.labels == b.labels && a.value == b.value;
}

}  // namespace tessarn
