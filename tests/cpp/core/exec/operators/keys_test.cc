// The three key types that decide which values count as equal: HashableValue (distinct
// aggregates), GroupKeyPart (grouping) and HashKey (joins).

#include <gtest/gtest.h>

#include <limits>

#include "absl/hash/hash.h"
#include "core/exec/hashable_value.h"
#include "core/exec/operators/aggregate/group_key.h"
#include "core/exec/operators/hash_key.h"

namespace tessarn {
namespace {

Value i(int64_t v) { return Value::integer(v); }
Value f(double v) { return Value::floating(v); }
Value s(const char* v) { return Value::string(v); }
Value m(const char* k, Value v) { return Value::map({{PropertyKey(k), std::move(v)}}); }

// Expected equality of a and b under each of the three key types: HashableValue, GroupKeyPart and
// HashKey.
struct Pair {
  Value a, b;
  bool hashable_equal, group_equal, join_equal;
};

// Each pair checks the expected equality for all three key types, and equal keys must also hash
// equal, as hashed containers need.
TEST(KeysTest, WhichValuesAreEqual) {
  // The same quiet NaN is placed on both sides, so the pair has identical bits and counts as
  // equal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Pair pairs[] = {
      {Value::null(), Value::null(), true, true, true},
      {i(1), i(1), true, true, true},
      {i(1), f(1.0), false, false, false},
      {f(1.5), f(1.5), true, true, true},
      {f(0.0), f(-0.0), false, false, false},  // by bit pattern
      {f(nan), f(nan), true, true, true},      // identical NaNs are equal
      {Value::boolean(true), i(1), false, false, false},
      {s("a"), s("a"), true, true, true},
      {s("a"), s("b"), false, false, false},
      {s("a"), Value::bytes("a"), false, false, false},
      {Value::list({i(1), i(2)}), Value::list({i(1), i(2)}), true, true, true},
      {Value::list({i(1), i(2)}), Value::list({i(2), i(1)}), false, false, false},
      {Value::list({i(1)}), Value::list({f(1.0)}), false, false, false},
      {m("k", i(1)), m("k", i(1)), true, true, true},
      {m("k", i(1)), m("j", i(1)), false, false, false},
      // Kinds represented by their debug text equal a string holding that text when grouping.
      {Value::list({i(1)}), s("List([Int64(1)])"), false, true, false},
      // Joins key timestamps and floats by their 64-bit values.
      {Value::timestamp(Timestamp(5)), i(5), false, false, true},
      {Value::timestamp(Timestamp(5)), Value::timestamp(Timestamp(5)), true, true, true},
  };
  for (const Pair& p : pairs) {
    auto ha = HashableValue::from(p.a), hb = HashableValue::from(p.b);
    auto ga = GroupKeyPart::from_value(p.a), gb = GroupKeyPart::from_value(p.b);
    auto ja = HashKey::from_value(p.a), jb = HashKey::from_value(p.b);
    std::string what = p.a.debug() + " vs " + p.b.debug();
    EXPECT_EQ(ha == hb, p.hashable_equal) << what;
    EXPECT_EQ(ga == gb, p.group_equal) << what;
    EXPECT_EQ(ja == jb, p.join_equal) << what;
    // Only equal pairs are hash-checked, since unequal keys may share a hash.
    if (p.hashable_equal) {
      EXPECT_EQ(absl::HashOf(ha), absl::HashOf(hb)) << what;
    }
    if (p.group_equal) {
      EXPECT_EQ(absl::HashOf(ga), absl::HashOf(gb)) << what;
    }
    if (p.join_equal) {
      EXPECT_EQ(absl::HashOf(ja), absl::HashOf(jb)) << what;
    }
  }
}

// Scalar values come back as themselves, while bytes and timestamps come back as their debug text,
// the same text that lets a list equal a string when grouping.
TEST(KeysTest, GroupKeyPartsReadBackAsTheirValues) {
  const struct {
    Value in, out;
  } cases[] = {
      {Value::null(), Value::null()},
      {Value::boolean(false), Value::boolean(false)},
      {i(-4), i(-4)},
      {f(2.5), f(2.5)},
      {s("x"), s("x")},
      {Value::bytes("ab"), s("Bytes([97; 2 bytes])")},
      {Value::timestamp(Timestamp(7)), Value::string(Value::timestamp(Timestamp(7)).debug())},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupKeyPart::from_value(c.in).to_value(), c.out) << c.in.debug();
}

// Reading keys straight from typed columns must agree with reading the row's Value first.
TEST(KeysTest, CellReadersAgreeWithValueReaders) {
  // One cell per column type, including the Generic any() column holding values of several kinds.
  const struct {
    LogicalType type;
    Value value;
  } cells[] = {
      {LogicalType::int64(), i(42)},
      {LogicalType::int64(), Value::null()},
      {LogicalType::float64(), f(-0.0)},
      {LogicalType::boolean(), Value::boolean(true)},
      {LogicalType::node(), i(9)},
      {LogicalType::edge(), i(3)},
      {LogicalType::string(), s("txt")},
      {LogicalType::any(), f(2.0)},
      {LogicalType::any(), Value::timestamp(Timestamp(-1))},
      {LogicalType::any(), Value::list({i(1), s("a")})},
      {LogicalType::any(), Value::bytes("z")},
      {LogicalType::any(), m("a", Value::null())},
  };
  for (const auto& c : cells) {
    // A one-row column of the cell's type, so the typed cell readers take their per-type paths.
    auto column = ValueVector::with_capacity(c.type, 1);
    column.push_value(c.value);
    // The value read back is what the value readers see, so a node or edge cell arrives as its
    // integer id.
    const Value read = *column.get_value(0);
    std::string what = c.type.debug() + " " + c.value.debug();
    EXPECT_EQ(HashKey::from_cell(column, 0), HashKey::from_value(read)) << what;
    EXPECT_EQ(GroupKeyPart::from_cell(column, 0), GroupKeyPart::from_value(read)) << what;
    // scalar_from_cell must succeed exactly when the value reader gives a scalar key, and must
    // then give the same scalar.
    ScalarHashKey scalar;
    if (HashKey::scalar_from_cell(column, 0, scalar)) {
      EXPECT_TRUE(HashKey::from_value(read).is_scalar()) << what;
      EXPECT_EQ(scalar, HashKey::from_value(read).scalar()) << what;
    } else {
      EXPECT_FALSE(HashKey::from_value(read).is_scalar()) << what;
    }
    // A row beyond the column is absent, which keys as NULL.
    EXPECT_EQ(HashKey::from_cell(column, 1), HashKey::null()) << what;
    // For GroupKeyPart only the kind is checked: the absent row is a Null part.
    EXPECT_EQ(GroupKeyPart::from_cell(column, 1).kind(), GroupKeyPart::Kind::Null) << what;
  }
}

}  // namespace
}  // namespace tessarn
