/*
 * Tests SkipOperator and LimitOperator against a scripted child from rows_source.h, whose watch
 * counts pulls and resets and can inject errors. Both operators count only live rows, in the order
 * a chunk's selection lists them, so the selection [4, 0, 2] makes row 4 the first live row.
 * Chunks that fall wholly inside the kept range pass through untouched, selection included. Only
 * the chunk straddling the cut becomes a compacted chunk with no selection. Limit stops pulling
 * once it is satisfied, reset rewinds both counter and child, and child errors reach the caller.
 */
#include "core/exec/operators/limit_skip.h"

#include <gtest/gtest.h>

#include "rows_source.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

// Column layout shared by every source and operator here: an int64 number in column 0 and its
// "r<n>" string in column 1.
const std::vector<LogicalType> kTypes{LogicalType::int64(), LogicalType::string()};

// A batch of `n` rows numbered from `first`: (i, "r<i>").
Batch numbered(int64_t first, int n, std::optional<std::vector<uint16_t>> selection = std::nullopt) {
  Batch batch;
  for (int i = 0; i < n; ++i) {
    std::string text = std::to_string(first + i);
    text.insert(text.begin(), 'r');  // (not "r" + ...: GCC 12 warns falsely on that form)
    batch.rows.push_back({I(first + i), S(text)});
  }
  // No selection means every row is live; an empty vector means no row is live, as the
  // empty-selection cases rely on.
  batch.selection = std::move(selection);
  return batch;
}

std::vector<Value> ints(std::initializer_list<int64_t> values) {
  std::vector<Value> out;
  for (int64_t v : values) out.push_back(I(v));
  return out;
}

// One table row: the count given to the operator, the child's batches, and the expected values of
// output column 0.
struct CutCase {
  const char* what;
  uint64_t count;
  std::vector<Batch> input;
  std::vector<Value> expected;  // column 0 of the output
};

TEST(SkipOperatorTest, DropsLiveRowsAcrossChunksAndSelections) {
  const CutCase cases[] = {
      {"skip 3 over 2 + 2", 3, {numbered(0, 2), numbered(2, 2)}, ints({3})},
      {"skip 0 passes everything", 0, {numbered(0, 2), numbered(2, 1)}, ints({0, 1, 2})},
      {"skip exactly one chunk", 2, {numbered(0, 2), numbered(2, 2)}, ints({2, 3})},
      {"skip past the end", 10, {numbered(0, 2), numbered(2, 2)}, ints({})},
      // Only live rows count, in live order: the selection [4, 1, 3] makes rows 4, 1, 3 live.
      {"skip within a selection", 1, {numbered(0, 5, std::vector<uint16_t>{4, 1, 3})}, ints({1, 3})},
      {"skip over an empty selection", 1, {numbered(0, 3, std::vector<uint16_t>{}), numbered(3, 2)}, ints({4})},
  };
  for (const CutCase& c : cases) {
    auto [child, watch] = source(kTypes, c.input);
    SkipOperator skip(std::move(child), c.count, kTypes);
    EXPECT_EQ(column_of(drain(skip), 0), c.expected) << c.what;
  }
}

TEST(SkipOperatorTest, CopiesOnlyTheStraddlingChunkAndResets) {
  // Skip 2 consumes rows 0 and 1 of the first chunk and leaves row 2, so that chunk straddles the
  // cut. The second chunk lies wholly past the skip.
  auto [child, watch] = source(kTypes, {numbered(0, 3), numbered(3, 4, std::vector<uint16_t>{3, 0, 2})});
  SkipOperator skip(std::move(child), 2, kTypes);
  OperatorResult cut = skip.next();
  ASSERT_TRUE(cut.has_chunk());
  // The straddling chunk comes back as a compacted copy of its remaining live rows, so it carries
  // no selection.
  EXPECT_FALSE(cut.chunk().selection.has_value());
  EXPECT_EQ(live_rows(cut.chunk()), (Rows{{I(2), S("r2")}}));
  OperatorResult whole = skip.next();  // passed through untouched, selection included
  ASSERT_TRUE(whole.has_chunk());
  EXPECT_EQ(whole.chunk().selection, (std::vector<uint16_t>{3, 0, 2}));
  EXPECT_TRUE(skip.next().is_end());

  // reset must rewind the child as well as the skip count. Otherwise the second drain would see
  // nothing. The rows come again: 2 from the first chunk, then rows 6, 3, 5 of the second chunk in
  // selection order.
  skip.reset();
  EXPECT_EQ(watch->resets(), 1);
  EXPECT_EQ(column_of(drain(skip), 0), ints({2, 6, 3, 5}));
}

TEST(LimitOperatorTest, PassesAtMostLimitLiveRows) {
  // Limit 5: the first chunk's three live rows 4, 0, 2 fit whole. That leaves 2 to take from the
  // second chunk, rows 5 and 6.
  const CutCase cases[] = {
      {"limit 5 over 3 selected + 4", 5, {numbered(0, 5, std::vector<uint16_t>{4, 0, 2}), numbered(5, 4)},
       ints({4, 0, 2, 5, 6})},
      {"limit larger than the input", 100, {numbered(0, 2), numbered(2, 2)}, ints({0, 1, 2, 3})},
      {"limit within the first chunk", 1, {numbered(0, 3), numbered(3, 3)}, ints({0})},
      {"empty chunks are skipped", 2, {numbered(0, 2, std::vector<uint16_t>{}), numbered(2, 3)}, ints({2, 3})},
  };
  for (const CutCase& c : cases) {
    auto [child, watch] = source(kTypes, c.input);
    LimitOperator limit(std::move(child), c.count, kTypes);
    EXPECT_EQ(column_of(drain(limit), 0), c.expected) << c.what;
  }
}

TEST(LimitOperatorTest, PassesWholeChunksUntouchedAndCutsTheLast) {
  auto [child, watch] = source(kTypes, {numbered(0, 5, std::vector<uint16_t>{4, 0, 2}), numbered(5, 4)});
  LimitOperator limit(std::move(child), 5, kTypes);
  OperatorResult first = limit.next();
  ASSERT_TRUE(first.has_chunk());
  EXPECT_EQ(first.chunk().count, 5u);  // the same chunk, not a copy of its live rows
  EXPECT_EQ(first.chunk().selection, (std::vector<uint16_t>{4, 0, 2}));
  OperatorResult second = limit.next();
  ASSERT_TRUE(second.has_chunk());
  // The cut chunk holds only the two rows still allowed, so its count is 2 rather than 4.
  EXPECT_EQ(second.chunk().count, 2u);
  EXPECT_EQ(live_rows(second.chunk()), (Rows{{I(5), S("r5")}, {I(6), S("r6")}}));
}

TEST(LimitOperatorTest, StopsPullingOnceTheLimitIsReached) {
  auto [child, watch] = source(kTypes, {numbered(0, 2), numbered(2, 2), numbered(4, 2)});
  LimitOperator limit(std::move(child), 2, kTypes);
  EXPECT_EQ(drain(limit).size(), 2u);
  // The first chunk alone fills the limit of 2, so the child is pulled once and never asked for
  // the second chunk. Asking again does not pull either.
  EXPECT_EQ(watch->pulls(), 1);
  EXPECT_TRUE(limit.next().is_end());
  EXPECT_EQ(watch->pulls(), 1);

  auto [zero_child, zero_watch] = source(kTypes, {numbered(0, 2)});
  LimitOperator zero(std::move(zero_child), 0, kTypes);
  // A zero limit ends at once without pulling the child at all.
  EXPECT_TRUE(zero.next().is_end());
  EXPECT_EQ(zero_watch->pulls(), 0);

  limit.reset();
  // After reset the limit counts from zero again and the child starts over, so the first two rows
  // return.
  EXPECT_EQ(column_of(drain(limit), 0), ints({0, 1}));
}

TEST(LimitSkipTest, ChildErrorsPassThrough) {
  auto [skip_child, skip_watch] = source(kTypes, {numbered(0, 2), numbered(2, 2)});
  // fail_at(1, ...) makes the second pull fail. With skip 3, the first chunk's two rows are
  // already consumed by then.
  skip_watch->fail_at(1, OperatorError::column_not_found("x"));
  SkipOperator skip(std::move(skip_child), 3, kTypes);
  OperatorResult r = skip.next();
  ASSERT_TRUE(r.is_error());
  // The child's error is passed on with its message unchanged.
  EXPECT_EQ(r.error().message, "x");
  EXPECT_EQ(column_of(drain(skip), 0), ints({3}));  // the first chunk was already counted as skipped

  auto [limit_child, limit_watch] = source(kTypes, {numbered(0, 2)});
  // Here the very first pull fails, before any row has been counted.
  limit_watch->fail_at(0, OperatorError::execution("y"));
  LimitOperator limit(std::move(limit_child), 3, kTypes);
  EXPECT_TRUE(limit.next().is_error());
}

}  // namespace
}  // namespace tessarn
