/*
 * These tests check duplicate detection by `RowKey` and the `DistinctOperator` built on it. The
 * helpers come from rows_source.h. `source` returns the child operator together with a handle used
 * to inject failures. Keys are built from chosen columns of a chunk row, and the operator passes
 * on only the first row with each key, across chunk boundaries.
 */
#include "core/exec/operators/distinct.h"

#include <gtest/gtest.h>

#include "rows_source.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

// Key equality treats NULLs as equal across column types. It also matches integers stored as
// `Int64`, generic or node ids. Unlike `Value` equality, it separates 0.0 from -0.0. Kinds still
// count: an integer never matches a float or a bool.
TEST(RowKeyTest, WhichCellsAreDuplicates) {
  struct Case {
    const char* what;
    LogicalType type_a;
    Value a;
    LogicalType type_b;
    Value b;
    bool duplicate;
  };
  const LogicalType any = LogicalType::any();
  const Case cases[] = {
      {"NULL and NULL", any, Null(), LogicalType::int64(), Null(), true},
      {"int and equal float", any, I(1), any, F(1.0), false},
      {"typed and generic int", LogicalType::int64(), I(7), any, I(7), true},
      {"node id and int", LogicalType::node(), I(7), any, I(7), true},
      {"0.0 and -0.0", LogicalType::float64(), F(0.0), any, F(-0.0), false},
      {"equal strings", LogicalType::string(), S("a"), any, S("a"), true},
      {"different strings", LogicalType::string(), S("a"), any, S("b"), false},
      {"equal lists", any, Value::list({I(1), S("x")}), any, Value::list({I(1), S("x")}), true},
      {"lists of int and float", any, Value::list({I(1)}), any, Value::list({F(1.0)}), false},
      {"equal timestamps", any, Value::timestamp(Timestamp(5)), any, Value::timestamp(Timestamp(5)), true},
      {"bool and int", LogicalType::boolean(), B(true), any, I(1), false},
      // A string never matches a value of another kind, even one whose debug text it spells out,
      // and an integer never matches a float that shares its bit pattern.
      {"string spelling a list", any, S("List([Int64(1)])"), any, Value::list({I(1)}), false},
      {"int with a float's bits", any, I(4607182418800017408), any, F(1.0), false},
  };
  for (const Case& c : cases) {
    DataChunk a = make_chunk({c.type_a}, {{c.a}});
    DataChunk b = make_chunk({c.type_b}, {{c.b}});
    EXPECT_EQ(RowKey::from_row(a, 0) == RowKey::from_row(b, 0), c.duplicate) << c.what;
  }
}

// A key column index past the chunk's columns reads as NULL, so column 9 gives the same key as the
// NULL in column 0.
TEST(RowKeyTest, ColumnsBeyondTheChunkAreNull) {
  DataChunk chunk = make_chunk({LogicalType::int64()}, {{Null()}});
  const size_t beyond[] = {9};
  const size_t first[] = {0};
  EXPECT_EQ(RowKey::from_row(chunk, 0, beyond), RowKey::from_row(chunk, 0, first));
}

TEST(DistinctOperatorTest, FirstOccurrencesWinAcrossChunks) {
  std::vector<LogicalType> types{LogicalType::any()};
  // The first chunk yields 1 and 1.0 (size 2). The second chunk's live rows, 1 and 1.0, are both
  // duplicates, so no chunk is emitted. The third chunk's live rows, in selection order, are 2 and
  // 3 (size 2).
  auto [child, watch] = source(types, {{{{I(1)}, {F(1.0)}, {I(1)}}, std::nullopt},
                                       // every live row here was seen already: no empty chunk comes out
                                       {{{F(1.0)}, {I(2)}, {I(1)}}, std::vector<uint16_t>{2, 0}},
                                       {{{I(2)}, {I(3)}, {I(2)}}, std::vector<uint16_t>{2, 1}}});
  DistinctOperator distinct(std::move(child), types);
  std::vector<size_t> sizes;
  EXPECT_EQ(column_of(drain(distinct, &sizes), 0), (std::vector<Value>{I(1), F(1.0), I(2), I(3)}));
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2}));

  distinct.reset();  // forgets what it has seen
  // After the reset, the drain again produces all four distinct values, so the seen keys were
  // cleared.
  EXPECT_EQ(drain(distinct).size(), 4u);
}

TEST(DistinctOperatorTest, KeyColumnsDecideAndWholeRowsAreKept) {
  std::vector<LogicalType> types{LogicalType::string(), LogicalType::int64()};
  auto [child, watch] = source(types, {{{{S("a"), I(1)}, {S("b"), I(2)}, {S("a"), I(3)}, {Null(), I(4)}, {Null(), I(5)}},
                                        std::nullopt}});
  // Only column 0 forms the key, yet whole rows are emitted. Each first occurrence wins, so ("a",
  // 3) and (NULL, 5) are dropped as repeats.
  DistinctOperator distinct(std::move(child), types, std::vector<size_t>{0});
  EXPECT_EQ(drain(distinct), (Rows{{S("a"), I(1)}, {S("b"), I(2)}, {Null(), I(4)}}));
}

TEST(DistinctOperatorTest, ErrorsPassThrough) {
  std::vector<LogicalType> types{LogicalType::int64()};
  auto [child, watch] = source(types, {{{{I(1)}}, std::nullopt}});
  // The injected failure on the first pull must reach the caller unchanged, with its message
  // intact.
  watch->fail_at(0, OperatorError::execution("broken"));
  DistinctOperator distinct(std::move(child), types);
  OperatorResult r = distinct.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().message, "broken");
}

}  // namespace
}  // namespace tessarn
