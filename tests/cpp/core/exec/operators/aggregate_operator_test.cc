/*
 * Tests for the simple and hash aggregate operators, run over ChunkSource inputs and collected
 * with drain(). The tests check every aggregate function, selection vectors on filtered chunks,
 * NULL keys and values, columns beyond the input, and output typed by the declared column types.
 * They also check that child errors pass through unchanged, that reset() reaches the child and
 * drops the fed state, and how many rows go in each output chunk.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../chunk_source.h"
#include "core/exec/operators/aggregate/hash_aggregate.h"
#include "core/exec/operators/aggregate/simple_aggregate.h"

namespace tessarn {
namespace {

using testing::ChunkSource;
using testing::drain;
using testing::Drained;
using testing::Rows;
using F = AggregateFunction;

// One-letter constructors keep the long expected rows in the tables below readable.
Value i(int64_t v) { return Value::integer(v); }
Value f(double v) { return Value::floating(v); }
Value s(const char* v) { return Value::string(v); }
const Value kNull = Value::null();

// Builds an aggregate over an optional input column with a distinct flag, and leaves the last
// AggregateExpr field unset.
AggregateExpr agg(F function, std::optional<size_t> column = std::nullopt, bool distinct = false) {
  return AggregateExpr{function, column, distinct, std::nullopt};
}

// Takes its argument by value and returns it sorted, so the hash operator's group order, which no
// test fixes, can be compared as a sorted list.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Column 0: Int64 with NULLs and duplicates; column 1: String. Two chunks, the second filtered.
std::unique_ptr<ChunkSource> sample_source() {
  // Live rows in column 0 are 3, NULL, 1, 3, 2, and in column 1 they are a, b, a, c, NULL.
  return std::make_unique<ChunkSource>(
      std::vector<LogicalType>{LogicalType::int64(), LogicalType::string()},
      std::vector<ChunkSource::Batch>{
          {{{i(3), s("a")}, {kNull, s("b")}, {i(1), s("a")}}, std::nullopt},
          // Only rows 0 and 2 are live: the 100 must not be seen.
          {{{i(3), s("c")}, {i(100), s("a")}, {i(2), kNull}}, std::vector<uint16_t>{0, 2}}});
}

// Each entry is paired by position with kAllTypes, which gives the declared output column type for
// that result.
const std::vector<AggregateExpr> kAllAggregates = {
    agg(F::Count),
    agg(F::CountNonNull, 0),
    agg(F::CountNonNull, 0, true),
    agg(F::Sum, 0),
    agg(F::Avg, 0),
    agg(F::Min, 0),
    agg(F::Max, 1),
    agg(F::Collect, 0, true),
    agg(F::Sum),      // no column: nothing is fed
    agg(F::Sum, 9),   // beyond the input: nothing is fed
};
// Avg is declared Float64 and Collect Any, and every other aggregate here is declared Int64 or
// String to match what it returns.
const std::vector<LogicalType> kAllTypes = {
    LogicalType::int64(),   LogicalType::int64(),  LogicalType::int64(),
    LogicalType::int64(),   LogicalType::float64(), LogicalType::int64(),
    LogicalType::string(),  LogicalType::any(),    LogicalType::int64(),
    LogicalType::int64()};

// Over the live rows, Count is 5 and CountNonNull is 4, or 3 as distinct over {3,1,2}. Sum is 9,
// Avg is 9/4 = 2.25 and Min is 1. Max of column 1 is "c", and distinct Collect keeps the
// first-seen order [3,1,2].
TEST(SimpleAggregateTest, FoldsEverySelectedRow) {
  SimpleAggregateOperator op(sample_source(), kAllAggregates, kAllTypes);
  EXPECT_STREQ(op.name(), "SimpleAggregate");
  Drained d = drain(op);
  ASSERT_FALSE(d.error);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(testing::row_text(d.rows[0]),
            testing::row_text({i(5), i(4), i(3), i(9), f(2.25), i(1), s("c"), Value::list({i(3), i(1), i(2)}), i(0),
                               i(0)}));
}

// Even with no rows, the simple operator emits exactly one row. Counts and sums give 0, Avg, Min
// and Max give NULL, and Collect gives an empty list.
TEST(SimpleAggregateTest, EmptyInputYieldsOneRowOfEmptyAggregates) {
  auto source = ChunkSource::from_rows({LogicalType::int64(), LogicalType::string()}, {});
  SimpleAggregateOperator op(std::move(source), kAllAggregates, kAllTypes);
  Drained d = drain(op);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(testing::row_text(d.rows[0]),
            testing::row_text({i(0), i(0), i(0), i(0), kNull, kNull, kNull, Value::list({}), i(0), i(0)}));
}

TEST(SimpleAggregateTest, ChildErrorPassesThroughAndResetStartsAfresh) {
  auto source = sample_source();
  ChunkSource* raw = source.get();
  // The child still yields its rows but ends with an error. The aggregate must report that error
  // and emit no partial result row.
  raw->fail_at_end(OperatorError::execution("disk on fire"));
  SimpleAggregateOperator op(std::move(source), {agg(F::Sum, 0)}, {LogicalType::int64()});
  Drained d = drain(op);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->message, "disk on fire");
  EXPECT_TRUE(d.rows.empty());

  raw->fail_at_end(OperatorError::execution("again"));
  // reset() is forwarded to the child exactly once, and the next drain sees the newly armed error.
  op.reset();
  EXPECT_EQ(raw->resets(), 1);
  EXPECT_EQ(drain(op).error->message, "again");

  // Without the error the sum starts from zero again: the fed rows were dropped by reset().
  auto clean = sample_source();
  // Draining twice around reset() gives 9 both times, not 18, so the first pass's state is not
  // carried over.
  SimpleAggregateOperator again(std::move(clean), {agg(F::Sum, 0)}, {LogicalType::int64()});
  EXPECT_EQ(drain(again).rows, Rows({{i(9)}}));
  again.reset();
  EXPECT_EQ(drain(again).rows, Rows({{i(9)}}));
}

TEST(SimpleAggregateTest, ResultsFollowTheDeclaredColumnTypes) {
  // A float sum in an Int64 column stores the placeholder 0, as any wrong-variant append does.
  auto source = ChunkSource::from_rows({LogicalType::float64()}, {{f(1.5)}});
  // Two aggregates but three declared types, so the third output column has no aggregate behind
  // it.
  SimpleAggregateOperator op(std::move(source), {agg(F::Sum, 0), agg(F::Sum, 0)},
                             {LogicalType::int64(), LogicalType::float64(), LogicalType::any()});
  EXPECT_EQ(drain(op).rows, Rows({{i(0), f(1.5), kNull}}));  // the extra column is NULL
}

// Each case groups on column 0 and computes count(*) and sum of column 1. For example, integer key
// 1 gets rows 10 and 20, so count is 2 and sum is 30. The two NULL-keyed rows form one group with
// count 2 and sum 1, because the NULL value adds nothing.
TEST(HashAggregateTest, GroupsBySingleColumns) {
  struct Case {
    const char* name;
    LogicalType type;
    Rows input;  // (key, value)
    std::vector<std::string> expected;  // (key, count(*), sum(value)), any order
  };
  const Value list1 = Value::list({i(1)});
  const Case cases[] = {
      {"integers with NULL keys",
       LogicalType::int64(),
       {{i(1), i(10)}, {kNull, i(1)}, {i(2), i(5)}, {i(1), i(20)}, {kNull, kNull}},
       {"(Int64(1), Int64(2), Int64(30))", "(Int64(2), Int64(1), Int64(5))", "(Null, Int64(2), Int64(1))"}},
      {"floats keep their values",
       LogicalType::float64(),
       {{f(1.5), i(1)}, {f(2.5), i(2)}, {f(1.5), i(3)}},
       {"(Float64(1.5), Int64(2), Int64(4))", "(Float64(2.5), Int64(1), Int64(2))"}},
      {"zero and negative zero differ",
       LogicalType::float64(),
       {{f(0.0), i(1)}, {f(-0.0), i(2)}},
       {"(Float64(-0), Int64(1), Int64(2))", "(Float64(0), Int64(1), Int64(1))"}},
      {"strings",
       LogicalType::string(),
       {{s("x"), i(1)}, {s("y"), i(2)}, {s("x"), i(3)}},
       {"(String(\"x\"), Int64(2), Int64(4))", "(String(\"y\"), Int64(1), Int64(2))"}},
      {"node ids read back as integers",
       LogicalType::node(),
       {{i(7), i(1)}, {i(7), i(2)}},
       {"(Int64(7), Int64(2), Int64(3))"}},
      {"computed integer keys, small, negative and large",
       LogicalType::any(),
       {{i(3), i(1)}, {i(-5), i(2)}, {i(5000000000), i(4)}, {i(3), i(8)}, {i(4095), i(16)}, {i(4096), i(32)}},
       {"(Int64(-5), Int64(1), Int64(2))", "(Int64(3), Int64(2), Int64(9))", "(Int64(4095), Int64(1), Int64(16))",
        "(Int64(4096), Int64(1), Int64(32))", "(Int64(5000000000), Int64(1), Int64(4))"}},
      {"mixed kinds: 1 and 1.0 and \"1\" are three groups",
       LogicalType::any(),
       {{i(1), i(1)}, {f(1.0), i(2)}, {s("1"), i(4)}, {i(1), i(8)}},
       {"(Float64(1), Int64(1), Int64(2))", "(Int64(1), Int64(2), Int64(9))", "(String(\"1\"), Int64(1), Int64(4))"}},
      {"equal lists form one group and come back as the list, apart from a string spelling it",
       LogicalType::any(),
       {{list1, i(1)}, {Value::list({i(1)}), i(2)}, {s("List([Int64(1)])"), i(4)}},
       {"(List([Int64(1)]), Int64(2), Int64(3))", "(String(\"List([Int64(1)])\"), Int64(1), Int64(4))"}},
  };
  for (const Case& c : cases) {
    // The key column's type varies by case, and the summed value column is always Int64.
    auto source = ChunkSource::from_rows({c.type, LogicalType::int64()}, c.input, 2);
    HashAggregateOperator op(std::move(source), {0}, {agg(F::Count), agg(F::Sum, 1)},
                             {c.type, LogicalType::int64(), LogicalType::int64()});
    Drained d = drain(op);
    ASSERT_FALSE(d.error) << c.name;
    EXPECT_EQ(sorted(testing::row_texts(d.rows)), sorted(c.expected)) << c.name;
  }
}

// Key (a,1) sees values 5, 5 and 8, so the distinct aggregates use {5,8}: count 2, list [5,8], sum
// 13. The (NULL,NULL) row forms its own group. Its only value is NULL, so the count is 0, the list
// is empty and the sum is 0.
TEST(HashAggregateTest, GroupsByTwoColumnsWithDistinctAggregates) {
  Rows input = {{s("a"), i(1), i(5)}, {s("a"), i(1), i(5)}, {s("a"), kNull, i(6)},
                {s("b"), i(1), i(7)}, {s("a"), i(1), i(8)},  {kNull, kNull, kNull}};
  auto source = ChunkSource::from_rows({LogicalType::string(), LogicalType::int64(), LogicalType::int64()}, input);
  HashAggregateOperator op(std::move(source), {0, 1},
                           {agg(F::CountNonNull, 2, true), agg(F::Collect, 2, true), agg(F::Sum, 2, true)},
                           {LogicalType::string(), LogicalType::int64(), LogicalType::int64(), LogicalType::any(),
                            LogicalType::int64()});
  Drained d = drain(op);
  EXPECT_EQ(sorted(testing::row_texts(d.rows)),
            sorted({"(String(\"a\"), Int64(1), Int64(2), List([Int64(5), Int64(8)]), Int64(13))",
                    "(String(\"a\"), Null, Int64(1), List([Int64(6)]), Int64(6))",
                    "(String(\"b\"), Int64(1), Int64(1), List([Int64(7)]), Int64(7))",
                    "(Null, Null, Int64(0), List([]), Int64(0))"}));
}

TEST(HashAggregateTest, EmptyInputAndMissingColumns) {
  struct Case {
    std::vector<size_t> group_columns;
    Rows input;
    Rows expected;
  };
  // With grouping columns, an empty input gives no rows, while no grouping gives one row like the
  // simple operator. Avg over 4 and 6 is 5.0. Column 5 does not exist in the one-column input, so
  // every row groups under a NULL key.
  const Case cases[] = {
      {{0}, {}, {}},                            // grouping an empty input: no rows
      {{}, {}, {{i(0), kNull}}},                // no grouping: one row of empty aggregates
      {{}, {{i(4)}, {i(6)}}, {{i(2), f(5.0)}}},  // no grouping, some rows: one group
      {{5}, {{i(4)}, {i(6)}}, {{kNull, i(2), f(5.0)}}},  // a column beyond the input groups as NULL
  };
  for (const Case& c : cases) {
    std::vector<LogicalType> types;
    // One Int64 output type per group column comes first, followed by the Count and Avg result
    // types.
    for (size_t k = 0; k < c.group_columns.size(); ++k) types.push_back(LogicalType::int64());
    types.push_back(LogicalType::int64());
    types.push_back(LogicalType::float64());
    auto source = ChunkSource::from_rows({LogicalType::int64()}, c.input);
    HashAggregateOperator op(std::move(source), c.group_columns, {agg(F::Count), agg(F::Avg, 0)}, types);
    Drained d = drain(op);
    // The streamed group-column count tells the failing case apart.
    EXPECT_EQ(testing::row_texts(d.rows), testing::row_texts(c.expected)) << c.group_columns.size();
  }
}

// Keys 0..4999 appear once with value 1 and once with 2, so every group sums to 3. The 5000 groups
// leave as 2048 + 2048 + 904.
TEST(HashAggregateTest, ManyGroupsLeaveInChunksOf2048) {
  Rows input;
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 5000; ++k) input.push_back({i(k), i(round + 1)});
  auto source = ChunkSource::from_rows({LogicalType::int64(), LogicalType::int64()}, input);
  HashAggregateOperator op(std::move(source), {0}, {agg(F::Sum, 1)}, {LogicalType::int64(), LogicalType::int64()});
  // The second pass runs after the reset() at the end of the first, and must give identical chunks
  // and sums.
  for (int pass = 0; pass < 2; ++pass) {  // and the same again after reset()
    Drained d = drain(op);
    EXPECT_EQ(d.chunk_sizes, (std::vector<size_t>{2048, 2048, 904}));
    ASSERT_EQ(d.rows.size(), 5000u);
    // Marks each key as it arrives, so a duplicated or out-of-range group fails the test.
    std::vector<bool> seen(5000, false);
    for (const auto& row : d.rows) {
      ASSERT_EQ(row[0].kind(), ValueKind::Int64);
      int64_t k = row[0].as_int64();
      ASSERT_TRUE(k >= 0 && k < 5000 && !seen[k]) << k;
      seen[k] = true;
      EXPECT_EQ(row[1], i(3));
    }
    op.reset();
  }
}

TEST(HashAggregateTest, OnlySelectedRowsFormGroups) {
  // The filtered chunk has no NULL keys, so its keys are read as bare integers.
  HashAggregateOperator op(sample_source(), {0}, {agg(F::Count), agg(F::Max, 1)},
                           {LogicalType::int64(), LogicalType::int64(), LogicalType::string()});
  EXPECT_EQ(sorted(testing::row_texts(drain(op).rows)),
            sorted({"(Int64(3), Int64(2), String(\"c\"))", "(Null, Int64(1), String(\"b\"))",
                    "(Int64(1), Int64(1), String(\"a\"))", "(Int64(2), Int64(1), Null)"}));
}

TEST(HashAggregateTest, ChildErrorPassesThrough) {
  auto source = sample_source();
  // The error kind, not just its message, must reach the caller unchanged. No rows are emitted
  // even though groups were built before the failure.
  source->fail_at_end(OperatorError::column_not_found("x"));
  HashAggregateOperator op(std::move(source), {1}, {agg(F::Count)}, {LogicalType::string(), LogicalType::int64()});
  EXPECT_STREQ(op.name(), "HashAggregate");
  Drained d = drain(op);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->kind, OperatorError::Kind::ColumnNotFound);
  EXPECT_TRUE(d.rows.empty());
}

}  // namespace
}  // namespace tessarn
