// The log's byte format: exact bytes of known records, values and frames, what decoding rejects,
// and round trips (including values nested far deeper than any recursion could handle).

#include "core/wal/codec.h"

#include <gtest/gtest.h>

#include "core/wal/reader.h"

namespace tessarn::wal {
namespace {

// Pins the write-ahead log's byte format. The tests encode records, values, frames and checkpoint
// metadata, compare the result with hand-written byte strings, then decode those same bytes and
// require the original back. Lengths, counts, ids and integers use a variable-width form: 0 to 250
// is one byte, and 251, 252 or 253 announces a little-endian number of 2, 4 or 8 bytes. Other
// cases feed cut, out-of-range or oversized input and require an error, Serialization for records
// and values and Io for a short frame. The helpers keep no state between tests.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Encodes one record without a frame, so the result is exactly what decode_record takes.
std::string encoded(const WalRecord& r) {
  std::string out;
  put_record(out, r);
  return out;
}

std::string encoded(const Value& v) {
  std::string out;
  put_value(out, v);
  return out;
}

// Unlike a bare Decoder::value call, this also rejects trailing bytes, so a case passes only if
// the value uses up its whole input.
Result<Value> decode_value(std::string_view in) {
  Decoder d(in);
  TESSARN_ASSIGN_OR_RETURN(Value v, d.value());
  if (!d.at_end()) return Error::serialization("bytes left over");
  return v;
}

// Builds the keyed record shape: an id, a key or label text and a value. The value defaults to
// null, and the remove and label tags leave it out of their bytes, as the RemoveEdgeProperty case
// shows by ending at 'k'.
WalRecord keyed(WalTag tag, uint64_t id, std::string text, Value value = Value::null()) {
  WalRecord r(tag, id);
  r.text = std::move(text);
  r.value = std::move(value);
  return r;
}

// DeleteNode is tag 1, and id 300 = 0x012C needs the two-byte form 251, 44, 1. The integer -1
// zigzags to 1. 70000 = 0x11170 takes the four-byte form 252, 0x70, 0x11, 1, 0, and 2^32 needs the
// eight-byte form with its 1 in the fifth byte. An edge writes id, src, dst, then its type text.
TEST(WalCodecTest, KnownRecordBytes) {
  WalRecord create(WalTag::CreateNode, 0);
  WalRecord edge(WalTag::CreateEdge, 7);
  edge.src = 1;
  edge.dst = 300;
  edge.text = "R";
  const struct {
    WalRecord record;
    std::string bytes;
  } cases[] = {
      {WalRecord(WalTag::DeleteNode, 300), bytes({1, 251, 44, 1})},
      {keyed(WalTag::SetNodeProperty, 2, "x", Value::integer(-1)), bytes({4, 2, 1, 120, 2, 1})},
      {create, bytes({0, 0, 0})},  // an empty label list is the single byte 0
      {edge, bytes({2, 7, 1, 251, 44, 1, 1, 'R'})},
      {keyed(WalTag::RemoveEdgeProperty, 70000, "k"), bytes({10, 252, 0x70, 0x11, 1, 0, 1, 'k'})},
      {keyed(WalTag::AddLabel, 1, ""), bytes({11, 1, 0})},  // an empty text is the single byte 0
      {WalRecord(WalTag::TxCommit, 1ull << 32), bytes({6, 253, 0, 0, 0, 0, 1, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wal_tag_name(c.record.tag));
    EXPECT_EQ(encoded(c.record), c.bytes);
    // Each case also decodes back, so the table pins both directions.
    Result<WalRecord> back = decode_record(c.bytes);
    ASSERT_TRUE(back.ok()) << back.error().render();
    EXPECT_EQ(*back, c.record);
  }
}

TEST(WalCodecTest, FramedCommitIsTenKnownBytes) {
  std::string out;
  put_framed(out, WalRecord::marker(WalTag::TxCommit, 2));
  // A four-byte little-endian payload length (2), the payload 6, 2 (TxCommit with id 2), then four
  // more fixed bytes after the payload.
  EXPECT_EQ(out, bytes({2, 0, 0, 0, 6, 2, 85, 212, 141, 249}));
  // The commit path frames straight from views: the same bytes.
  std::string direct;
  frame_id(direct, WalTag::TxCommit, 2);
  EXPECT_EQ(direct, out);
}

// Each frame_* helper writes a frame from plain views and ids without building a WalRecord, and
// each must match put_framed's bytes for the equivalent record. A null value pointer matches a
// record whose tag carries no value, and id 251 is the first id past the one-byte form.
TEST(WalCodecTest, ViewFramingMatchesRecordFraming) {
  const std::string_view labels[] = {"Person", "Ünïcode"};
  WalRecord node(WalTag::CreateNode, 9);
  node.labels = {"Person", "Ünïcode"};
  WalRecord edge(WalTag::CreateEdge, 3);
  edge.src = 9;
  edge.dst = 100000;
  edge.text = "KNOWS";
  const Value v = Value::list({Value::string("a"), Value::floating(2.5)});
  const struct {
    std::string direct;
    WalRecord record;
  } cases[] = {
      {[&] { std::string s; frame_create_node(s, 9, labels); return s; }(), node},
      {[&] { std::string s; frame_create_edge(s, 3, 9, 100000, "KNOWS"); return s; }(), edge},
      {[&] { std::string s; frame_keyed(s, WalTag::SetEdgeProperty, 4, "w", &v); return s; }(),
       keyed(WalTag::SetEdgeProperty, 4, "w", v)},
      {[&] { std::string s; frame_keyed(s, WalTag::RemoveLabel, 4, "L", nullptr); return s; }(),
       keyed(WalTag::RemoveLabel, 4, "L")},
      {[&] { std::string s; frame_id(s, WalTag::DeleteEdge, 251); return s; }(), WalRecord(WalTag::DeleteEdge, 251)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wal_tag_name(c.record.tag));
    std::string framed;
    put_framed(framed, c.record);
    EXPECT_EQ(c.direct, framed);
  }
}

// Integers are zigzagged before the variable-width form: 0, -1 and 1 become 0, 1 and 2. So 125 is
// the last to fit one byte (250), and 126 becomes 252, written as 251, 252, 0. A float is the
// double's eight little-endian bytes, timestamp -2 zigzags to 3, and map entries are written
// sorted by key whatever order they were given in.
TEST(WalCodecTest, KnownValueBytes) {
  const struct {
    Value value;
    std::string bytes;
  } cases[] = {
      {Value::null(), bytes({0})},
      {Value::boolean(true), bytes({1, 1})},
      {Value::integer(0), bytes({2, 0})},
      {Value::integer(1), bytes({2, 2})},
      {Value::integer(-1), bytes({2, 1})},
      {Value::integer(125), bytes({2, 250})},
      {Value::integer(126), bytes({2, 251, 252, 0})},
      {Value::integer(INT64_MIN), bytes({2, 253, 255, 255, 255, 255, 255, 255, 255, 255})},
      {Value::floating(1.0), bytes({3, 0, 0, 0, 0, 0, 0, 240, 63})},
      {Value::string(""), bytes({4, 0})},
      {Value::bytes(std::string("\xff\x00", 2)), bytes({5, 2, 255, 0})},
      {Value::timestamp(Timestamp(-2)), bytes({6, 3})},
      {Value::list({}), bytes({7, 0})},
      {Value::map({{PropertyKey("b"), Value::integer(1)}, {PropertyKey("a"), Value::null()}}),
       bytes({8, 2, 1, 'a', 0, 1, 'b', 2, 2})},  // entries in key order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.debug());
    EXPECT_EQ(encoded(c.value), c.bytes);
    Result<Value> back = decode_value(c.bytes);
    ASSERT_TRUE(back.ok()) << back.error().render();
    EXPECT_EQ(*back, c.value);
  }
}

// Decoding accepts any width, not only the shortest: 10 in two, four or eight bytes still zigzags
// to 5. A value tag may also use the 251 form.
TEST(WalCodecTest, LongerFormsAndDuplicateKeysDecode) {
  const struct {
    std::string bytes;
    Value expected;
  } cases[] = {
      {bytes({2, 251, 10, 0}), Value::integer(5)},
      {bytes({2, 252, 10, 0, 0, 0}), Value::integer(5)},
      {bytes({2, 253, 10, 0, 0, 0, 0, 0, 0, 0}), Value::integer(5)},
      {bytes({251, 0, 0}), Value::null()},  // a variant tag in a longer form
      {bytes({4, 251, 1, 0, 'x'}), Value::string("x")},
      // Two entries with one key: the second wins.
      {bytes({8, 2, 1, 'k', 2, 2, 1, 'k', 2, 4}), Value::map({{PropertyKey("k"), Value::integer(2)}})},
  };
  for (const auto& c : cases) {
    Result<Value> v = decode_value(c.bytes);
    ASSERT_TRUE(v.ok()) << v.error().render();
    EXPECT_EQ(*v, c.expected);
  }
  // Record ids likewise: 252 followed by 44, 1, 0, 0 reads as 300.
  Result<WalRecord> r = decode_record(bytes({1, 252, 44, 1, 0, 0}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, 300u);
}

// Value tags above 8 and record tags from 13 fail, and a tag in the eight-byte 253 form is refused
// even when the number inside is valid. 254 and 255 never start a number, and a boolean is only 0
// or 1. Text must be well-formed UTF-8, so overlong forms, surrogates and code points above
// U+10FFFF fail. {6, 2, 0} is a complete commit followed by one extra byte.
TEST(WalCodecTest, MalformedInputIsASerializationError) {
  const struct {
    const char* what;
    std::string bytes;
    bool is_value;  // decoded as a value, else as a whole record
  } cases[] = {
      {"value tag 9", bytes({9}), true},
      {"value tag 253", bytes({253, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"record tag 13", bytes({13, 0}), false},
      {"record tag 13, longer form", bytes({251, 13, 0, 0}), false},
      {"record tag 253", bytes({253, 6, 0, 0, 0, 0, 0, 0, 0, 2}), false},
      {"marker 254 in an id", bytes({1, 254}), false},
      {"marker 255 in an id", bytes({1, 255}), false},
      {"marker 254 in a text length", bytes({4, 254, 0}), true},
      {"marker 255 in a list count", bytes({7, 255}), true},
      {"boolean 2", bytes({1, 2}), true},
      {"lone continuation byte", bytes({4, 1, 0x80}), true},
      {"invalid lead byte", bytes({4, 1, 0xff}), true},
      {"cut multi-byte sequence", bytes({4, 1, 0xc3}), true},
      {"overlong slash", bytes({4, 2, 0xc0, 0xaf}), true},
      {"surrogate", bytes({4, 3, 0xed, 0xa0, 0x80}), true},
      {"past U+10FFFF", bytes({4, 4, 0xf4, 0x90, 0x80, 0x80}), true},
      {"invalid UTF-8 in a map key", bytes({8, 1, 1, 0xfe, 0}), true},
      {"invalid UTF-8 in a label", bytes({0, 0, 1, 1, 0xc0}), false},
      {"end inside an integer", bytes({2, 251, 1}), true},
      {"end inside a float", bytes({3, 0, 0, 0}), true},
      {"end inside a list", bytes({7, 2, 0}), true},
      {"end before a map value", bytes({8, 1, 1, 'k'}), true},
      {"end inside an edge", bytes({2, 1, 2}), false},
      {"empty record", bytes({}), false},
      {"bytes after the record", bytes({6, 2, 0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A bare Decoder, not decode_value, so a value case fails on its content rather than on
    // leftover bytes.
    if (c.is_value) {
      Decoder d(c.bytes);
      Result<Value> v = d.value();
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().kind(), Error::Kind::Serialization) << v.error().render();
    } else {
      Result<WalRecord> r = decode_record(c.bytes);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), Error::Kind::Serialization) << r.error().render();
    }
  }
  // The largest code point is still UTF-8.
  EXPECT_TRUE(decode_value(bytes({4, 4, 0xf4, 0x8f, 0xbf, 0xbf})).ok());
}

// Each length or count must be checked against the bytes left before anything is sized by it. In
// the text case, ff8 after 253 claims 2^64 - 1 bytes. The last value case claims three list
// elements with only two bytes left.
TEST(WalCodecTest, HugeLengthsWithFewBytesFailWithoutAllocating) {
  // Each claims far more than any machine could hold; decoding must refuse before sizing
  // anything by the claim (an attempt would throw or abort here).
  const std::string ff8 = bytes({255, 255, 255, 255, 255, 255, 255, 255});
  const std::string big = bytes({253, 0, 0, 0, 0, 0, 0, 0, 16});  // 2^60
  const struct {
    const char* what;
    std::string bytes;
    bool is_value;
  } cases[] = {
      {"text", "\x04\xfd" + ff8 + "abc", true},
      {"byte array", "\x05\xfd" + ff8 + "abc", true},
      {"list", "\x07" + big + std::string(3, '\0'), true},
      {"map", "\x08" + big + bytes({1, 'k', 0}), true},
      {"list just past the data", bytes({7, 3, 0, 0}), true},
      {"labels", bytes({0, 0}) + big + bytes({1, 'L'}), false},
      {"label text", bytes({0, 0, 1, 252, 255, 255, 255, 255, 'L'}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.is_value) {
      EXPECT_FALSE(decode_value(c.bytes).ok());
    } else {
      EXPECT_FALSE(decode_record(c.bytes).ok());
    }
  }
}

// A length prefix of 0xffffffff with only four bytes behind it must come back from FrameReader as
// an Io error, the same as a frame cut short.
TEST(WalCodecTest, FrameWithHugeLengthPrefixIsACutShortFrame) {
  // An in-memory ReadFile: each read copies at most what is left after pos_, so the end shows as a
  // short read and then 0.
  class Bytes final : public ReadFile {
   public:
    explicit Bytes(std::string b) : b_(std::move(b)) {}
    Result<size_t> read(char* out, size_t n) override {
      n = std::min(n, b_.size() - pos_);
      b_.copy(out, n, pos_);
      pos_ += n;
      return n;
    }
    std::string b_;
    size_t pos_ = 0;
  };
  FrameReader reader(std::make_unique<Bytes>(bytes({255, 255, 255, 255, 6, 2, 0, 0})));
  auto frame = reader.next();
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().kind(), Error::Kind::Io);
}

// Builds one record per tag, which the size assertion checks against kWalTagCount. Ids sit on
// width boundaries: 250 and 251 on either side of one byte, 65535 and 65536, and UINT64_MAX. The
// map holds every value kind, including -0.0, an empty key and nested containers.
TEST(WalCodecTest, EveryRecordKindRoundTrips) {
  std::vector<WalRecord> records;
  WalRecord node(WalTag::CreateNode, 1ull << 40);
  node.labels = {"A", "", "日本"};
  records.push_back(node);
  records.emplace_back(WalTag::DeleteNode, 250);
  WalRecord edge(WalTag::CreateEdge, 65535);
  edge.src = 65536;
  edge.dst = UINT64_MAX;
  edge.text = "T";
  records.push_back(edge);
  records.emplace_back(WalTag::DeleteEdge, 251);
  const Value everything = Value::map({
      {PropertyKey("b"), Value::boolean(false)},
      {PropertyKey("f"), Value::floating(-0.0)},
      {PropertyKey("i"), Value::integer(INT64_MAX)},
      {PropertyKey("l"), Value::list({Value::null(), Value::bytes(""), Value::list({Value::timestamp(Timestamp(1))})})},
      {PropertyKey("m"), Value::map({{PropertyKey(""), Value::string("é")}})},
  });
  records.push_back(keyed(WalTag::SetNodeProperty, 3, "props", everything));
  records.push_back(keyed(WalTag::SetEdgeProperty, 4, "n", Value::null()));
  records.push_back(keyed(WalTag::RemoveNodeProperty, 5, "k"));
  records.push_back(keyed(WalTag::RemoveEdgeProperty, 6, "k"));
  records.push_back(keyed(WalTag::AddLabel, 7, "L"));
  records.push_back(keyed(WalTag::RemoveLabel, 8, "L"));
  // Commit, abort and checkpoint markers carry only an id. 12345678901 is above 2^32, so it takes
  // the eight-byte form.
  for (WalTag t : {WalTag::TxCommit, WalTag::TxAbort, WalTag::Checkpoint}) records.push_back(WalRecord::marker(t, 12345678901));
  ASSERT_EQ(records.size(), kWalTagCount);
  for (const WalRecord& r : records) {
    SCOPED_TRACE(wal_tag_name(r.tag));
    Result<WalRecord> back = decode_record(encoded(r));
    ASSERT_TRUE(back.ok()) << back.error().render();
    EXPECT_EQ(*back, r);
  }
}

// The input is built as raw bytes so no deep value has to be encoded first. kMaxValueNesting
// levels must decode, re-encode to identical bytes and have exactly that depth. 100000 levels must
// fail with the limit's message.
TEST(WalCodecTest, NestedValuesRoundTripUpToTheLimitAndAreRefusedBeyond) {
  for (bool as_map : {false, true}) {
    SCOPED_TRACE(as_map ? "maps" : "lists");
    // Built as bytes: tag + count 1 (+ key) per level, an integer at the bottom.
    auto nested = [&](size_t depth) {
      std::string in;
      for (size_t i = 0; i < depth; ++i) in += as_map ? bytes({8, 1, 1, 'k'}) : bytes({7, 1});
      // The bottom value is the integer 42, zigzagged to 84.
      return in + bytes({2, 84});
    };
    const std::string in = nested(kMaxValueNesting);
    Result<Value> v = decode_value(in);
    ASSERT_TRUE(v.ok()) << v.error().render();
    EXPECT_EQ(encoded(*v), in);
    size_t depth = 0;
    // Follows the first element or entry down each level until it reaches the integer, counting
    // container levels on the way.
    for (const Value* at = &*v; at->kind() == ValueKind::List || at->kind() == ValueKind::Map; ++depth)
      at = at->kind() == ValueKind::List ? &at->as_list()[0] : &at->as_map()[0].value;
    EXPECT_EQ(depth, kMaxValueNesting);
    // Cut anywhere, the same bytes fail cleanly.
    EXPECT_FALSE(decode_value(std::string_view(in).substr(0, in.size() - 1)).ok());
    // Deeper than any writer nests (a value is released recursively): an error, not a crash.
    Result<Value> deep = decode_value(nested(100000));
    ASSERT_FALSE(deep.ok());
    EXPECT_NE(deep.error().render().find("nested more than"), std::string::npos);
  }
}

// The four fields are written in order in the variable-width form. 0 and 3 fit one byte,
// 1700000000000 is above 2^32 so it takes 253 plus eight little-endian bytes, and 2 ends the
// encoding.
TEST(WalCodecTest, CheckpointMetadataBytes) {
  const CheckpointMetadata meta{0, 3, 1700000000000, 2};
  std::string expected = bytes({0, 3, 253});
  for (int i = 0; i < 8; ++i) expected.push_back(static_cast<char>((1700000000000ull >> (8 * i)) & 0xff));
  expected.push_back(2);
  EXPECT_EQ(encode_checkpoint(meta), expected);
  Result<CheckpointMetadata> back = decode_checkpoint(expected);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, meta);
  // Every proper prefix must fail, including the empty one, so none of the fields may be left off
  // the end.
  for (size_t cut = 0; cut < expected.size(); ++cut) EXPECT_FALSE(decode_checkpoint(expected.substr(0, cut)).ok()) << cut;
}

}  // namespace
}  // namespace tessarn::wal
