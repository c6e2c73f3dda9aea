/*
 * These tests pin down `Value`'s equality, debug text, map ordering and storage, along with the
 * debug forms of the id types and `LogicalType`. Values are built through the static constructors.
 * Maps go through `map_of`, which wraps string keys as `PropertyKey`. Storage is observed through
 * `payload_identity`, which is null for inline strings and shared between copies of heap payloads.
 */
#include "common/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/ids.h"
#include "common/logical_type.h"

namespace tessarn {
namespace {

// The pairs are moved into `PropertyKey` entries unsorted. Sorting and duplicate handling are left
// to `Value::map`.
Value map_of(std::vector<std::pair<std::string, Value>> pairs) {
  std::vector<std::pair<PropertyKey, Value>> entries;
  for (auto& [k, v] : pairs) entries.emplace_back(PropertyKey(k), std::move(v));
  return Value::map(std::move(entries));
}

// Equality compares kinds before contents, so `Int64(1)` differs from `Float64(1.0)`, a string
// from equal bytes, and a timestamp from its integer. Floats compare as IEEE doubles: NaN is
// unequal to itself and 0.0 equals -0.0. Maps compare after sorting, so key order is irrelevant. A
// map with an extra NULL-valued key is still unequal.
TEST(ValueTest, EqualityRules) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value::integer(1), Value::floating(1.0), false},
      {Value::floating(nan), Value::floating(nan), false},
      {Value::floating(0.0), Value::floating(-0.0), true},
      {Value::null(), Value::null(), true},
      {Value::null(), Value::boolean(false), false},
      {Value::string("ab"), Value::string("ab"), true},
      {Value::string("ab"), Value::bytes("ab"), false},
      {Value::timestamp(Timestamp(5)), Value::timestamp(Timestamp(5)), true},
      {Value::timestamp(Timestamp(5)), Value::integer(5), false},
      {Value::list({Value::integer(1)}), Value::list({Value::integer(1), Value::integer(2)}), false},
      {Value::list({Value::integer(1), Value::string("x")}), Value::list({Value::integer(1), Value::string("x")}),
       true},
      {map_of({{"b", Value::integer(2)}, {"a", Value::integer(1)}}),
       map_of({{"a", Value::integer(1)}, {"b", Value::integer(2)}}), true},
      {map_of({{"a", Value::integer(1)}}), map_of({{"a", Value::integer(1)}, {"b", Value::null()}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.debug() << " vs " << c.b.debug();
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
  // A shared list holding NaN is unequal even to itself.
  Value with_nan = Value::list({Value::floating(nan)});
  // The copy shares the list payload, yet the comparison is false. Equality therefore walks the
  // elements rather than stopping at a shared payload.
  Value same = with_nan;
  EXPECT_FALSE(with_nan == same);
}

TEST(ValueTest, DebugTexts) {
  using namespace std::string_literals;
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {Value::null(), "Null"},
      {Value::boolean(true), "Bool(true)"},
      {Value::boolean(false), "Bool(false)"},
      {Value::integer(-42), "Int64(-42)"},
      {Value::integer(std::numeric_limits<int64_t>::min()), "Int64(-9223372036854775808)"},
      {Value::floating(1.0), "Float64(1)"},
      {Value::floating(2.5), "Float64(2.5)"},
      {Value::floating(nan), "Float64(NaN)"},
      {Value::floating(inf), "Float64(inf)"},
      {Value::floating(-inf), "Float64(-inf)"},
      {Value::floating(-0.0), "Float64(-0)"},
      {Value::floating(0.0), "Float64(0)"},
      {Value::floating(1e20), "Float64(100000000000000000000)"},
      {Value::floating(1e-7), "Float64(0.0000001)"},
      {Value::floating(0.1), "Float64(0.1)"},
      {Value::floating(-123.456), "Float64(-123.456)"},
      {Value::floating(1.0 / 3), "Float64(0.3333333333333333)"},
      {Value::floating(1.5e300), "Float64(15" + std::string(299, '0') + ")"},
      {Value::floating(5e-324), "Float64(0." + std::string(323, '0') + "5)"},
      // Escapes: quote, backslash, the four named controls, other controls, non-printables.
      {Value::string("a\"\n"), R"(String("a\"\n"))"},
      {Value::string("b\\s\tt\r\0x"s), R"(String("b\\s\tt\r\0x"))"},
      {Value::string("\x01\x7f"), R"(String("\u{1}\u{7f}"))"},
      {Value::string("it's"), R"(String("it's"))"},
      {Value::string("caf\xc3\xa9 \xe6\x97\xa5"), "String(\"caf\xc3\xa9 \xe6\x97\xa5\")"},
      // U+0301 combining acute (grapheme extend), U+200B zero-width space (Cf), U+00A0 (Zs).
      {Value::string("e\xcc\x81"), R"(String("e\u{301}"))"},
      {Value::string("\xe2\x80\x8b"), R"(String("\u{200b}"))"},
      {Value::string("\xc2\xa0"), R"(String("\u{a0}"))"},
      {Value::string(""), R"(String(""))"},
      {Value::bytes("hello"), "Bytes([104; 5 bytes])"},
      {Value::bytes(""), "Bytes([0; 0 bytes])"},
      {Value::bytes("\xff"), "Bytes([255; 1 bytes])"},
      {Value::timestamp(Timestamp(5)), "Timestamp(Timestamp(5\u03bcs))"},
      {Value::list({}), "List([])"},
      {Value::list({Value::integer(1), Value::null(), Value::list({Value::string("x")})}),
       R"(List([Int64(1), Null, List([String("x")])]))"},
      {map_of({}), "Map({})"},
      {map_of({{"b", Value::integer(2)}, {"a", Value::integer(1)}}),
       R"(Map({PropertyKey("a"): Int64(1), PropertyKey("b"): Int64(2)}))"},
      {map_of({{"k\"", Value::boolean(true)}}), R"(Map({PropertyKey("k\""): Bool(true)}))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug(), c.text);
}

// Keys sort by bytes, so "B" (uppercase) comes before "a", and "a" before its extension "ab". The
// second "b" pair replaces the first, leaving 4.
TEST(ValueTest, MapsSortByteWiseAndLaterPairWins) {
  Value m = map_of({{"b", Value::integer(1)}, {"ab", Value::integer(2)}, {"a", Value::integer(3)},
                    {"b", Value::integer(4)}, {"B", Value::integer(5)}});
  EXPECT_EQ(m.debug(),
            R"(Map({PropertyKey("B"): Int64(5), PropertyKey("a"): Int64(3), PropertyKey("ab"): Int64(2), )"
            R"(PropertyKey("b"): Int64(4)}))");
  // `map_find` returns a pointer into the map, or nullptr for an absent key.
  ASSERT_NE(m.map_find("ab"), nullptr);
  EXPECT_EQ(m.map_find("ab")->as_int64(), 2);
  EXPECT_EQ(m.map_find("c"), nullptr);
}

// Strings up to the inline limit live in the value itself, longer ones in a shared block: every
// length reads back the same through copies, moves, swaps and equality, embedded NULs included.
TEST(ValueTest, ShortStringsAreHeldInline) {
  std::vector<Value> values;
  std::vector<std::string> texts;
  // Lengths run from 0 to three past the inline limit, so both storage paths and the boundary are
  // covered. The character at index 3 is a NUL, which checks that lengths are not found by
  // scanning for a terminator.
  for (size_t n = 0; n <= Value::kInlineBytes + 3; ++n) {
    std::string text;
    for (size_t k = 0; k < n; ++k) text.push_back(k == 3 ? '\0' : static_cast<char>('a' + k));
    texts.push_back(text);
    values.push_back(Value::string(text));
    EXPECT_EQ(values.back().payload_identity() == nullptr, n <= Value::kInlineBytes) << n;
    EXPECT_EQ(Value::bytes(text).as_bytes(), text);
  }
  std::vector<Value> copies = values;  // copied, then the originals shuffled by swaps and moves
  // Neighbours are swapped pairwise. With an odd count, the last value has no partner and stays in
  // place.
  for (size_t k = 0; k + 1 < values.size(); k += 2) values[k].swap(values[k + 1]);
  for (size_t k = 0; k < texts.size(); ++k) {
    // This finds where text k ended up after the swaps. An even k moved to k + 1, unless it was
    // the unpaired last one; an odd k moved to k - 1.
    const Value& swapped = values[k % 2 == 0 ? (k + 1 < texts.size() ? k + 1 : k) : k - 1];
    EXPECT_EQ(swapped.as_string(), texts[k]) << k;
    EXPECT_EQ(copies[k].as_string(), texts[k]) << k;
    EXPECT_EQ(copies[k], Value::string(texts[k])) << k;
    EXPECT_FALSE(copies[k] == Value::bytes(texts[k])) << k;  // the kind still counts
    if (k > 0) {
      // Each text is a prefix of the next, so this checks that equality compares lengths as well
      // as bytes.
      EXPECT_FALSE(copies[k] == copies[k - 1]) << k;
    }
    Value moved = std::move(copies[k]);
    // A moved-from value is left as NULL, for both inline and shared strings.
    EXPECT_TRUE(copies[k].is_null());
    EXPECT_EQ(moved.as_string(), texts[k]);
  }
}

// Copies share list and long-string payloads by identity. After the original leaves the scope, the
// copy still reads correctly, so the payload lives as long as any holder.
TEST(ValueTest, CopiesSharePayloadsAndOutliveTheOriginal) {
  Value copy;
  {
    Value original = Value::list({Value::string("kept"), Value::integer(7)});
    copy = original;
    EXPECT_EQ(copy.payload_identity(), original.payload_identity());
    Value s = Value::string("a text too long to be held inline");
    Value t = s;
    ASSERT_NE(s.payload_identity(), nullptr);
    EXPECT_EQ(s.payload_identity(), t.payload_identity());
  }
  EXPECT_EQ(copy.debug(), R"(List([String("kept"), Int64(7)]))");
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());
  EXPECT_EQ(moved.as_list().size(), 2u);
  // The value itself stays 16 bytes, which bounds how much string can be held inline.
  EXPECT_EQ(sizeof(Value), 16u);
}

// `debug` wraps the id in its type name and prints invalid ids as INVALID. `display` prints the
// bare number. `PropertyKey` orders by bytes: a prefix sorts first, and uppercase sorts before
// lowercase.
TEST(IdsTest, DebugAndDisplay) {
  EXPECT_EQ(debug(NodeId::invalid()), "NodeId(INVALID)");
  EXPECT_EQ(debug(NodeId(0)), "NodeId(0)");
  EXPECT_EQ(display(NodeId(0)), "0");
  EXPECT_EQ(debug(EdgeId(7)), "EdgeId(7)");
  EXPECT_EQ(debug(EdgeId::invalid()), "EdgeId(INVALID)");
  EXPECT_EQ(display(EdgeId(7)), "7");
  EXPECT_EQ(debug(EpochId(3)), "EpochId(3)");
  EXPECT_EQ(debug(Timestamp(1700000000000000)), "Timestamp(1700000000000000\u03bcs)");
  EXPECT_EQ(debug(PropertyKey("na\"me")), R"(PropertyKey("na\"me"))");
  EXPECT_FALSE(NodeId::invalid().is_valid());
  EXPECT_LT(PropertyKey("a"), PropertyKey("ab"));
  EXPECT_LT(PropertyKey("Z"), PropertyKey("a"));
}

// Equality is structural and deep: two separately built structs match, and changing one field name
// or an element type breaks the match.
TEST(LogicalTypeTest, DeepEqualityAndDebug) {
  auto s1 = LogicalType::structure({{"a", LogicalType::int64()}, {"b", LogicalType::list(LogicalType::string())}});
  auto s2 = LogicalType::structure({{"a", LogicalType::int64()}, {"b", LogicalType::list(LogicalType::string())}});
  auto s3 = LogicalType::structure({{"a", LogicalType::int64()}, {"c", LogicalType::list(LogicalType::string())}});
  EXPECT_EQ(s1, s2);
  EXPECT_NE(s1, s3);
  EXPECT_NE(LogicalType::list(LogicalType::int64()), LogicalType::list(LogicalType::float64()));
  EXPECT_EQ(LogicalType::map(LogicalType::string(), LogicalType::any()).debug(), "Map(String, Any)");
  EXPECT_EQ(s1.debug(), R"(Struct([("a", Int64), ("b", List(String))]))");
}

}  // namespace
}  // namespace tessarn
