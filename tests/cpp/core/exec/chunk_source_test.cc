/*
 * These tests check the `ChunkSource` test helper itself. Each batch becomes one chunk, and a
 * selection limits which rows are live. A configured error replaces the end of the stream, and
 * `reset` replays everything, including the error.
 */
#include "chunk_source.h"

#include <gtest/gtest.h>

namespace tessarn::testing {
namespace {

TEST(ChunkSourceTest, ReplaysBatchesWithSelectionsThenErrorAndAgainAfterReset) {
  // The second batch selects only physical row 1, so only (4, "d") is live. Its chunk counts 1
  // row, not 2.
  ChunkSource source({LogicalType::int64(), LogicalType::string()},
                     {{{{Value::integer(1), Value::string("a")}, {Value::integer(2), Value::null()}}, std::nullopt},
                      {{{Value::integer(3), Value::string("c")}, {Value::integer(4), Value::string("d")}},
                       std::vector<uint16_t>{1}}});
  source.fail_at_end(OperatorError::execution("boom"));
  // The second round runs after `reset` and must repeat the same rows, sizes and error.
  for (int round = 0; round < 2; ++round) {
    Drained d = drain(source);
    EXPECT_EQ(row_texts(d.rows), (std::vector<std::string>{"(Int64(1), String(\"a\"))", "(Int64(2), Null)",
                                                           "(Int64(4), String(\"d\"))"}));
    EXPECT_EQ(d.chunk_sizes, (std::vector<size_t>{2, 1}));
    ASSERT_TRUE(d.error.has_value());
    EXPECT_EQ(d.error->message, "boom");
    source.reset();
  }
}

TEST(ChunkSourceTest, FromRowsSplitsIntoChunks) {
  Rows rows;
  for (int i = 0; i < 5; ++i) rows.push_back({Value::integer(i)});
  // Five rows in chunks of at most 2 give sizes 2, 2, 1. Integers pushed into a node column read
  // back as `Int64`, so they equal the input rows.
  auto source = ChunkSource::from_rows({LogicalType::node()}, rows, 2);
  Drained d = drain(*source);
  EXPECT_EQ(d.chunk_sizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(d.rows, rows);  // node ids read back as Int64
  EXPECT_FALSE(d.error.has_value());
}

}  // namespace
}  // namespace tessarn::testing
