/*
 * Checks two execution operators against scripted chunk sources: a union that returns each child's
 * chunks in turn, and an unwind that expands one list column into one row per element. Each test
 * builds its inputs with source(), which also returns a handle for counting resets and injecting
 * failures. It wraps them in the operator and reads the results with next(), drain_rows or
 * live_rows. The expectations cover output order, selection vectors, chunk sizes, repeated end
 * results, reset propagation and errors.
 */
#include <gtest/gtest.h>

#include "core/exec/operators/union.h"
#include "core/exec/operators/unwind.h"
#include "chunk_source.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

TEST(UnionOperatorTest, ConcatenatesInputsInOrderAndPassesChunksUnchanged) {
  // The inputs differ in width, storage kinds and selections; their chunks come out as they are.
  auto [a, watch_a] = source({LogicalType::int64()}, {{{{I(1)}, {I(2)}}, std::nullopt}});
  // Chunk of b has four physical rows, but its selection {3, 0, 1} keeps only three, in that
  // order; physical row 2 ({3, r}) is never seen.
  auto [b, watch_b] = source({LogicalType::any(), LogicalType::string()},
                             {{{{S("x"), S("p")}, {F(2.5), S("q")}, {I(3), S("r")}, {Null(), S("s")}},
                               std::vector<uint16_t>{3, 0, 1}}});
  std::vector<OperatorPtr> children;
  children.push_back(std::move(a));
  children.push_back(std::move(b));
  // The declared output type {node} matches neither input, and the expectations below still see
  // the chunks as they came, so nothing is checked or converted against it.
  UnionOperator u(std::move(children), {LogicalType::node()});

  OperatorResult first = u.next();
  ASSERT_TRUE(first.has_chunk());
  EXPECT_EQ(live_rows(first.chunk()), (Rows{{I(1)}, {I(2)}}));
  OperatorResult second = u.next();
  ASSERT_TRUE(second.has_chunk());
  EXPECT_EQ(second.chunk().selection, (std::vector<uint16_t>{3, 0, 1}));
  // live_rows follows the selection, so physical row 3 comes out first.
  EXPECT_EQ(live_rows(second.chunk()), (Rows{{Null(), S("s")}, {S("x"), S("p")}, {F(2.5), S("q")}}));
  // Once every child is exhausted, further calls keep returning end.
  EXPECT_TRUE(u.next().is_end());
  EXPECT_TRUE(u.next().is_end());

  u.reset();
  EXPECT_EQ(watch_a->resets(), 1);
  EXPECT_EQ(watch_b->resets(), 1);
  // After reset both children are read from the start again: 2 rows from a plus 3 selected rows
  // from b give 5.
  EXPECT_EQ(drain_rows(u).size(), 5u);
}

TEST(UnionOperatorTest, AnErrorStopsAtTheFailingChild) {
  auto [a, watch_a] = source({LogicalType::int64()}, {{{{I(1)}}, std::nullopt}});
  auto [b, watch_b] = source({LogicalType::int64()}, {{{{I(2)}}, std::nullopt}});
  // Only the first read of b fails; the last expectation of this test gets b's chunk on a later
  // read.
  watch_b->fail_at(0, OperatorError::execution("b failed"));
  std::vector<OperatorPtr> children;
  children.push_back(std::move(a));
  children.push_back(std::move(b));
  UnionOperator u(std::move(children), {LogicalType::int64()});
  EXPECT_TRUE(u.next().has_chunk());
  OperatorResult r = u.next();
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().message, "b failed");
  EXPECT_EQ(column_of(drain_rows(u), 0), (std::vector<Value>{I(2)}));  // the failing child is read on

  // With no children the first call already returns end.
  UnionOperator none({}, {LogicalType::int64()});
  EXPECT_TRUE(none.next().is_end());
}

const std::vector<LogicalType> kUnwindIn{LogicalType::string(), LogicalType::any(), LogicalType::int64()};
// Unwind output keeps the three input columns and appends one column of type any for the element.
const std::vector<LogicalType> kUnwindOut{LogicalType::string(), LogicalType::any(), LogicalType::int64(),
                                          LogicalType::any()};

TEST(UnwindOperatorTest, OneRowPerElementWithTheListSlotNull) {
  auto [child, watch] = source(kUnwindIn, {{{{S("a"), Value::list({I(1), S("two"), Null()}), I(10)}}, std::nullopt}});
  // Column 1 is unwound: in each output row that slot becomes Null and the element goes to column
  // 3.
  UnwindOperator unwind(std::move(child), 1, kUnwindOut);
  std::vector<size_t> sizes;
  EXPECT_EQ(drain_rows(unwind, &sizes), (Rows{{S("a"), Null(), I(10), I(1)},
                                         {S("a"), Null(), I(10), S("two")},
                                         {S("a"), Null(), I(10), Null()}}));
  EXPECT_EQ(sizes, (std::vector<size_t>{3}));  // an input's rows come out together
}

// A list longer than a chunk spans several, each within kChunkCapacity rows, and the rows of the
// next input row follow on in the same chunk; a chunk filled exactly at the end of a list is cut
// there. A reset in the middle of a list starts over from the first row.
TEST(UnwindOperatorTest, LongListsSpanChunksOfBoundedSize) {
  auto numbers = [](int64_t from, size_t count) {
    std::vector<Value> out;
    for (size_t i = 0; i < count; ++i) out.push_back(I(from + static_cast<int64_t>(i)));
    return out;
  };
  const size_t c = kChunkCapacity;
  auto [child, watch] = source(kUnwindIn, {{{{S("a"), Value::list(numbers(0, 2 * c + 5)), I(1)},
                                             {S("b"), Value::list({I(-1)}), I(2)}},
                                            std::nullopt},
                                           {{{S("c"), Value::list(numbers(100000, c)), I(3)}}, std::nullopt},
                                           {{{S("d"), Value::list({I(7)}), I(4)}}, std::nullopt}});
  UnwindOperator unwind(std::move(child), 1, kUnwindOut);
  std::vector<size_t> sizes;
  std::vector<Value> expected = numbers(0, 2 * c + 5);
  expected.push_back(I(-1));
  for (const Value& v : numbers(100000, c)) expected.push_back(v);
  expected.push_back(I(7));
  EXPECT_EQ(column_of(drain_rows(unwind, &sizes), 3), expected);
  // With c = kChunkCapacity, the list of 2c+5 gives c, then c, then 5 rows that are joined by the
  // single row of b's list, making 6. The list of c fills one chunk exactly, and d's row starts a
  // new chunk of 1.
  EXPECT_EQ(sizes, (std::vector<size_t>{c, c, 6, c, 1}));

  unwind.reset();
  ASSERT_TRUE(unwind.next().has_chunk());
  unwind.reset();
  EXPECT_EQ(column_of(drain_rows(unwind), 3), expected);
}

TEST(UnwindOperatorTest, EmptyListsAndNullProduceNoRowsOtherValuesOne) {
  struct Case {
    const char* what;
    Value cell;
  };
  const Case none[] = {
      {"empty list", Value::list({})},
      {"NULL", Null()},
  };
  for (const Case& c : none) {
    auto [child, watch] = source(kUnwindIn, {{{{S("a"), c.cell, I(1)}}, std::nullopt}});
    UnwindOperator unwind(std::move(child), 1, kUnwindOut);
    EXPECT_TRUE(drain_rows(unwind).empty()) << c.what;
  }
  const Case one[] = {
      {"integer", I(5)},
      {"string", S("[1, 2]")},
      {"map", Value::map({{PropertyKey("k"), I(1)}})},
  };
  // A non-list value comes out once as itself; the string "[1, 2]" is not parsed as a list.
  for (const Case& c : one) {
    auto [child, watch] = source(kUnwindIn, {{{{S("a"), c.cell, I(1)}}, std::nullopt}});
    UnwindOperator unwind(std::move(child), 1, kUnwindOut);
    EXPECT_EQ(drain_rows(unwind), (Rows{{S("a"), Null(), I(1), c.cell}})) << c.what;
  }
  auto [child, watch] = source(kUnwindIn, {{{{S("a"), Value::list({I(1)}), I(1)}}, std::nullopt}});
  UnwindOperator beyond(std::move(child), 7, kUnwindOut);  // no such column
  EXPECT_TRUE(drain_rows(beyond).empty());
}

TEST(UnwindOperatorTest, FollowsSelectionsAcrossChunksAndResets) {
  auto [child, watch] = source(
      kUnwindIn, {{{{S("skipped"), Value::list({I(0)}), I(0)},
                    {S("b"), Value::list({I(1), I(2)}), I(1)},
                    {S("c"), Null(), I(2)},
                    {S("d"), Value::list({I(3)}), I(3)}},
                   std::vector<uint16_t>{3, 2, 1}},
                  {{}, std::nullopt},
                  {{{S("e"), Value::list({I(4)}), I(4)}}, std::nullopt}});
  UnwindOperator unwind(std::move(child), 1, kUnwindOut);
  // Selection {3, 2, 1} reads d, then c, whose Null yields nothing, then b's two elements. Row 0
  // is never read, the empty second chunk adds nothing, and e follows.
  EXPECT_EQ(column_of(drain_rows(unwind), 3), (std::vector<Value>{I(3), I(1), I(2), I(4)}));

  // Reset in the middle of a list starts over from the first row.
  unwind.reset();
  ASSERT_TRUE(unwind.next().has_chunk());
  ASSERT_TRUE(unwind.next().has_chunk());
  unwind.reset();
  // Column 0 repeats the input row once per element, so b appears twice for its two-element list.
  EXPECT_EQ(column_of(drain_rows(unwind), 0), (std::vector<Value>{S("d"), S("b"), S("b"), S("e")}));
}

TEST(UnwindOperatorTest, ErrorsPassThrough) {
  auto [child, watch] = source(kUnwindIn, {});
  watch->fail_at(0, OperatorError::execution("no input"));
  UnwindOperator unwind(std::move(child), 1, kUnwindOut);
  // The child's error is passed up unchanged; the source holds no chunks, so the next call ends.
  EXPECT_TRUE(unwind.next().is_error());
  EXPECT_TRUE(unwind.next().is_end());
}

}  // namespace
}  // namespace tessarn
