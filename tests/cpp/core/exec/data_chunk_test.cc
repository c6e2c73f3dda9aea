/*
 * These tests check `ValueVector` storage rules, `DataChunk` selections, `DataChunkBuilder` and
 * `OperatorError` rendering. A vector's `LogicalType` picks a storage kind, and `push_value`
 * converts into it. `get_value` reads back an optional, which is absent only past the end. Bulk
 * and row copies between vectors must agree with row-by-row reads. A chunk's `count` and optional
 * selection decide which rows are live and in what order.
 */
#include "core/exec/data_chunk.h"

#include <gtest/gtest.h>

#include "core/exec/operator.h"

namespace tessarn {
namespace {

// `extra` lets a caller read past `len()` to observe the absent results there.
std::vector<std::optional<Value>> read_all(const ValueVector& v, size_t extra = 0) {
  std::vector<std::optional<Value>> out;
  for (size_t i = 0; i < v.len() + extra; ++i) out.push_back(v.get_value(i));
  return out;
}

// No validity flags exist until the first NULL is pushed. After that, later non-NULL rows still
// read as values.
TEST(ValueVectorTest, NullFlagsAreCreatedAtTheFirstNullAndKeptAfterwards) {
  auto v = ValueVector::with_capacity(LogicalType::int64(), 4);
  v.push_value(Value::integer(1));
  EXPECT_FALSE(v.has_validity());
  v.push_value(Value::null());
  v.push_value(Value::integer(2));
  v.push_value(Value::null());
  EXPECT_EQ(read_all(v), (std::vector<std::optional<Value>>{Value::integer(1), Value::null(), Value::integer(2),
                                                            Value::null()}));
  EXPECT_EQ(v.get_value(4), std::nullopt);  // past the end is absent, not NULL
}

// A value of the wrong variant for a typed column stores that kind's zero-like placeholder rather
// than NULL, so `is_null` stays false. Node columns accept integers, and `any` columns keep
// whatever they are given.
TEST(ValueVectorTest, PushValueRulesPerKind) {
  struct Case {
    LogicalType type;
    Value in;
    Value out;
  };
  const Case cases[] = {
      {LogicalType::int64(), Value::string("x"), Value::integer(0)},  // wrong variant: placeholder, not NULL
      {LogicalType::boolean(), Value::integer(1), Value::boolean(false)},
      {LogicalType::float64(), Value::integer(2), Value::floating(0.0)},
      {LogicalType::string(), Value::integer(2), Value::string("")},
      {LogicalType::string(), Value::string("héllo"), Value::string("héllo")},
      {LogicalType::node(), Value::integer(42), Value::integer(42)},
      {LogicalType::edge(), Value::string("7"), Value::integer(0)},
      {LogicalType::any(), Value::list({Value::integer(1)}), Value::list({Value::integer(1)})},
      {LogicalType::timestamp(), Value::timestamp(Timestamp(5)), Value::timestamp(Timestamp(5))},
  };
  for (const Case& c : cases) {
    auto v = ValueVector::with_capacity(c.type, 1);
    v.push_value(c.in);
    EXPECT_EQ(v.get_value(0), c.out) << c.type.debug() << " " << c.in.debug();
    EXPECT_FALSE(v.is_null(0));
  }
}

// An edge id pushed into a node column is dropped, leaving length 1. The node id reads out as an
// `Int64` value, and pushing it into another node column restores it as a node id.
TEST(ValueVectorTest, IdentifiersRoundTripThroughInt64Values) {
  auto a = ValueVector::with_capacity(LogicalType::node(), 2);
  a.push_node_id(NodeId(9));
  a.push_edge_id(EdgeId(3));  // wrong kind: ignored
  ASSERT_EQ(a.len(), 1u);
  auto b = ValueVector::with_capacity(LogicalType::node(), 1);
  b.push_value(*a.get_value(0));
  EXPECT_EQ(b.get_node_id(0), NodeId(9));
  EXPECT_EQ(b.get_edge_id(0), std::nullopt);
}

// `copy_row_to` appends, so the NULL from row 1 lands at index 0 and the string at index 1. The
// string's payload is shared with the source rather than copied.
TEST(ValueVectorTest, CopyRowKeepsNullsAndSharesStrings) {
  auto src = ValueVector::with_capacity(LogicalType::string(), 2);
  src.push_value(Value::string("a long enough string to be shared"));
  src.push_null();
  auto dst = ValueVector::with_capacity(LogicalType::string(), 2);
  src.copy_row_to(1, dst);
  src.copy_row_to(0, dst);
  EXPECT_EQ(dst.get_value(0), Value::null());
  EXPECT_EQ(dst.values()[1].payload_identity(), src.values()[0].payload_identity());

  auto other_kind = ValueVector::with_capacity(LogicalType::int64(), 1);
  src.copy_row_to(0, other_kind);  // typed kinds differ: nothing appended
  EXPECT_EQ(other_kind.len(), 0u);

  auto generic = ValueVector::with_capacity(LogicalType::any(), 1);
  generic.push_value(Value::integer(5));
  auto ints = ValueVector::with_capacity(LogicalType::int64(), 1);
  // Unlike the typed mismatch above, a generic source converts its value into the typed
  // destination.
  generic.copy_row_to(0, ints);  // a Generic source converts through push_value
  EXPECT_EQ(ints.get_value(0), Value::integer(5));
}

TEST(ValueVectorTest, AppendSelectedMatchesRowByRowCopies) {
  // Sources of every storage kind with a NULL, appended whole, through a selection that repeats and
  // reorders rows, and with rows beyond the source's data (which read NULL).
  const Value text = Value::string("shared text");
  struct Case {
    LogicalType type;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {LogicalType::int64(), {Value::integer(4), Value::null(), Value::integer(-2)}},
      {LogicalType::float64(), {Value::floating(0.5), Value::null(), Value::floating(2.0)}},
      {LogicalType::boolean(), {Value::boolean(true), Value::null(), Value::boolean(false)}},
      {LogicalType::string(), {text, Value::null(), Value::string("b")}},
      {LogicalType::any(), {Value::list({Value::integer(1)}), Value::null(), text}},
      {LogicalType::node(), {Value::integer(7), Value::null(), Value::integer(9)}},
  };
  const std::vector<std::optional<std::vector<uint16_t>>> selections = {
      std::nullopt, std::vector<uint16_t>{2, 0, 2}, std::vector<uint16_t>{1, 5}};
  for (const Case& c : cases) {
    auto source = ValueVector::with_capacity(c.type, 3);
    for (const Value& v : c.values) source.push_value(v);
    for (const auto& selection : selections) {
      DataChunk chunk;
      // With four live rows but three source values, row 3 is beyond the data. The selection {1,
      // 5} likewise reaches past it at 5.
      chunk.count = selection ? selection->size() : 4;  // without a selection, row 3 is beyond the data
      chunk.selection = selection;
      auto bulk = ValueVector::with_capacity(c.type, 4);
      // The first value is pushed beforehand to check that `append_selected` appends after
      // existing rows instead of overwriting them.
      bulk.push_value(c.values[0]);  // appends after what the vector already holds
      bulk.append_selected(source, chunk);
      std::vector<std::optional<Value>> expected{c.values[0]};
      // The expectation mirrors a row-by-row copy, with NULL for any row past the source's three
      // values.
      chunk.for_each_selected([&](size_t row) { expected.push_back(row < 3 ? c.values[row] : Value::null()); });
      EXPECT_EQ(read_all(bulk), expected) << c.type.debug();
      // Beyond matching values, the null flags must agree, so a NULL appended in bulk is flagged
      // and not just read back as NULL.
      for (size_t i = 0; i < bulk.len(); ++i) EXPECT_EQ(bulk.is_null(i), expected[i]->is_null()) << i;
    }
  }
}

// A filter trusts the mark to skip its visibility check, so the mark must never cover ids appended
// after it was set, nor another epoch.
TEST(ValueVectorTest, VisibilityMarkCoversOnlyTheMarkedIdsAtTheirEpoch) {
  auto v = ValueVector::with_capacity(LogicalType::node(), 4);
  // A fresh vector reports nothing as visible at any epoch.
  EXPECT_FALSE(v.known_visible_at(EpochId(0)));  // never marked, even while empty
  const NodeId ids[] = {NodeId(1), NodeId(2)};
  v.push_node_ids(ids);
  v.mark_visible_at(EpochId(3));
  EXPECT_TRUE(v.known_visible_at(EpochId(3)));
  EXPECT_FALSE(v.known_visible_at(EpochId(4)));
  ValueVector moved = std::move(v);
  // A move carries the mark to the new vector.
  EXPECT_TRUE(moved.known_visible_at(EpochId(3)));
  using Push = void (*)(ValueVector&);
  // Every way of appending a row, including a NULL or a raw id, must clear the mark.
  const Push pushes[] = {
      [](ValueVector& c) { c.push_node_id(NodeId(9)); },
      [](ValueVector& c) { c.push_null(); },
      [](ValueVector& c) { c.push_value(Value::integer(9)); },
      [](ValueVector& c) { c.push_id(9); },
  };
  for (Push push : pushes) {
    auto c = ValueVector::with_capacity(LogicalType::node(), 4);
    c.push_node_ids(ids);
    c.mark_visible_at(EpochId(3));
    push(c);
    EXPECT_FALSE(c.known_visible_at(EpochId(3)));
  }
}

// Once a selection is set, it decides both the live row count and their order, regardless of
// `count`.
TEST(DataChunkTest, SelectionDecidesLiveRowsAndOrder) {
  std::vector<LogicalType> types{LogicalType::int64()};
  auto chunk = DataChunk::with_capacity(types, 8);
  for (int i = 0; i < 5; ++i) chunk.columns[0].push_int64(i);
  chunk.count = 5;
  EXPECT_EQ(chunk.row_count(), 5u);
  chunk.selection = std::vector<uint16_t>{4, 1};
  EXPECT_EQ(chunk.row_count(), 2u);
  EXPECT_EQ(chunk.selected_indices(), (std::vector<size_t>{4, 1}));
}

TEST(DataChunkTest, BuilderCopiesRowsIntoAChunkWithoutSelection) {
  std::vector<LogicalType> types{LogicalType::int64(), LogicalType::string()};
  auto chunk = DataChunk::with_capacity(types, 2);
  chunk.columns[0].push_int64(1);
  chunk.columns[1].push_value(Value::string("a"));
  chunk.columns[0].push_int64(2);
  chunk.columns[1].push_null();
  chunk.count = 2;
  auto builder = DataChunkBuilder::with_capacity(types, 2);
  builder.append_row(chunk, 1);
  builder.count++;
  DataChunk out = std::move(builder).finish();
  EXPECT_EQ(out.count, 1u);
  EXPECT_FALSE(out.selection.has_value());
  EXPECT_EQ(out.columns[0].get_value(0), Value::integer(2));
  EXPECT_EQ(out.columns[1].get_value(0), Value::null());
}

// Each `OperatorError` kind maps to an engine error category, whose name prefixes the rendered
// message.
TEST(OperatorErrorTest, ConvertsToEngineErrors) {
  EXPECT_EQ(OperatorError::type_mismatch("Int64", "String").to_error().render(),
            "Type mismatch: expected Int64, found String");
  EXPECT_EQ(OperatorError::column_not_found("n").to_error().render(), "Invalid value: Column not found: n");
  EXPECT_EQ(OperatorError::execution("boom").to_error().render(), "Internal error: boom");
}

}  // namespace
}  // namespace tessarn
