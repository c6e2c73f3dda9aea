/*
 * Checks HashJoinOperator, which takes a probe child, a build child, the key columns of each side,
 * a join type and the output column types. Outputs put the probe columns first and the build
 * columns after them, except for Semi and Anti, which emit probe columns only. Each test drains
 * the operator into rows and chunk sizes and compares rows by their text. The cases cover every
 * join type over duplicate, NULL and partnerless keys, a cross join, key equality across column
 * types, composite keys, the split of large outputs into chunks of 2048 rows, column errors, child
 * errors, and extract_key() on its own.
 */
#include "core/exec/operators/hash_join.h"

#include <gtest/gtest.h>

#include "../chunk_source.h"

namespace tessarn {
namespace {

using testing::ChunkSource;
using testing::drain;
using testing::Drained;
using testing::Rows;

// One-letter builders keep the expected row tables short.
Value i(int64_t v) { return Value::integer(v); }
Value f(double v) { return Value::floating(v); }
Value s(const char* v) { return Value::string(v); }
const Value kNull = Value::null();

// Column 0 is the join key and column 1 is a tag naming the row, so each output row shows which
// probe and build rows were paired.
const std::vector<LogicalType> kKeyTag = {LogicalType::int64(), LogicalType::string()};

// Output types for joins that emit both sides: the probe types followed by the build types.
std::vector<LogicalType> concat(std::vector<LogicalType> a, const std::vector<LogicalType>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::unique_ptr<HashJoinOperator> join(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys,
                                       std::vector<size_t> build_keys, JoinType type,
                                       std::vector<LogicalType> output_types) {
  return std::make_unique<HashJoinOperator>(std::move(probe), std::move(build), std::move(probe_keys),
                                            std::move(build_keys), type, std::move(output_types));
}

// Probe and build sides with duplicate keys, NULL keys and keys without partners; the probe side
// arrives in two chunks, the build side in three (one of them filtered).
std::unique_ptr<ChunkSource> probe_side() {
  // Five probe rows taken three per chunk give the two probe chunks.
  return ChunkSource::from_rows(kKeyTag, {{i(1), s("p1")}, {i(2), s("p2")}, {kNull, s("p3")}, {i(4), s("p4")},
                                          {i(1), s("p5")}},
                                3);
}
// The second build batch has selection {1}, so only the b3 row is live; the key-2 row must never
// be joined, which is why p2 finds no partner.
std::unique_ptr<ChunkSource> build_side() {
  return std::make_unique<ChunkSource>(
      kKeyTag, std::vector<ChunkSource::Batch>{
                   {{{i(1), s("b1")}, {kNull, s("b2")}}, std::nullopt},
                   {{{i(2), s("filtered out")}, {i(1), s("b3")}}, std::vector<uint16_t>{1}},
                   {{{i(3), s("b4")}}, std::nullopt}});
}

std::vector<std::string> texts(const Rows& rows) { return testing::row_texts(rows); }

// Output follows probe arrival order, and each probe row's partners follow build arrival order, so
// b1 comes before b3; build rows that no probe row matched come last, padded with NULL probe
// columns.
TEST(HashJoinTest, EveryJoinTypeOverDuplicatesAndNulls) {
  const Value p1 = s("p1"), p2 = s("p2"), p3 = s("p3"), p4 = s("p4"), p5 = s("p5");
  const Value b1 = s("b1"), b2 = s("b2"), b3 = s("b3"), b4 = s("b4");
  struct Case {
    JoinType type;
    Rows expected;  // in output order
  };
  // Inner pairs p1 and p5 (key 1) each with b1 and b3, giving four rows. Key 2 of p2 only meets
  // the filtered-out row, p4 has no partner, and the NULL key of p3 does not match in Inner.
  const Case cases[] = {
      {JoinType::Inner, {{i(1), p1, i(1), b1}, {i(1), p1, i(1), b3}, {i(1), p5, i(1), b1}, {i(1), p5, i(1), b3}}},
      // Left, Right and Full index NULL keys, so the NULL probe key finds the NULL build key.
      {JoinType::Left,
       {{i(1), p1, i(1), b1},
        {i(1), p1, i(1), b3},
        {i(2), p2, kNull, kNull},
        {kNull, p3, kNull, b2},
        {i(4), p4, kNull, kNull},
        {i(1), p5, i(1), b1},
        {i(1), p5, i(1), b3}}},
      {JoinType::Right,
       {{i(1), p1, i(1), b1},
        {i(1), p1, i(1), b3},
        {kNull, p3, kNull, b2},
        {i(1), p5, i(1), b1},
        {i(1), p5, i(1), b3},
        {kNull, kNull, i(3), b4}}},
      {JoinType::Full,
       {{i(1), p1, i(1), b1},
        {i(1), p1, i(1), b3},
        {i(2), p2, kNull, kNull},
        {kNull, p3, kNull, b2},
        {i(4), p4, kNull, kNull},
        {i(1), p5, i(1), b1},
        {i(1), p5, i(1), b3},
        {kNull, kNull, i(3), b4}}},
      {JoinType::Semi, {{i(1), p1}, {i(1), p5}}},
      {JoinType::Anti, {{i(2), p2}, {kNull, p3}, {i(4), p4}}},
  };
  for (const Case& c : cases) {
    // Semi keeps the probe rows that have a partner (p1, p5); Anti keeps the rest, including p3,
    // whose NULL key finds no partner there.
    const bool probe_only = c.type == JoinType::Semi || c.type == JoinType::Anti;
    auto op = join(probe_side(), build_side(), {0}, {0}, c.type, probe_only ? kKeyTag : concat(kKeyTag, kKeyTag));
    EXPECT_STREQ(op->name(), "HashJoin");
    for (int pass = 0; pass < 2; ++pass) {  // the same stream again after reset()
      Drained d = drain(*op);
      ASSERT_FALSE(d.error);
      EXPECT_EQ(texts(d.rows), texts(c.expected)) << "join type " << static_cast<int>(c.type) << " pass " << pass;
      // Resetting after each pass means the second pass runs on a fresh stream and must yield the
      // same rows again.
      op->reset();
    }
  }
}

// With empty key lists, Cross pairs 3 probe rows with 4 build rows for 12 rows, probe-major, and
// the NULL build value is paired like any other.
TEST(HashJoinTest, CrossJoinPairsEveryProbeRowWithEveryBuildRow) {
  Rows probe = {{i(0)}, {i(1)}, {i(2)}};
  Rows build = {{s("a")}, {s("b")}, {kNull}, {s("d")}};
  // The build side comes three rows per chunk, so each probe row's partners come from two build
  // chunks.
  auto op = join(ChunkSource::from_rows({LogicalType::int64()}, probe),
                 ChunkSource::from_rows({LogicalType::string()}, build, 3), {}, {}, JoinType::Cross,
                 {LogicalType::int64(), LogicalType::string()});
  Rows expected;
  for (const auto& p : probe)
    for (const auto& b : build) expected.push_back({p[0], b[0]});
  EXPECT_EQ(texts(drain(*op).rows), texts(expected));
}

// Each case joins one probe row with one build row, each held in a column of the given type. A
// node id and an integer with the same number match, and so do two node-kind ids. 1 and 1.0 do not
// match, nor do a string and bytes with the same text.
TEST(HashJoinTest, KeyEquality) {
  struct Case {
    const char* name;
    LogicalType probe_type, build_type;
    Value probe_key, build_key;
    bool matches;
  };
  const Case cases[] = {
      {"1 and 1.0", LogicalType::int64(), LogicalType::float64(), i(1), f(1.0), false},
      {"node id and integer", LogicalType::node(), LogicalType::int64(), i(7), i(7), true},
      {"node id and edge id", LogicalType::node(), LogicalType::edge(), i(7), i(7), true},
      {"integer in a generic column", LogicalType::any(), LogicalType::int64(), i(7), i(7), true},
      {"equal strings", LogicalType::string(), LogicalType::any(), s("x"), s("x"), true},
      {"string and bytes", LogicalType::string(), LogicalType::any(), s("x"), Value::bytes("x"), false},
      {"equal lists", LogicalType::any(), LogicalType::any(), Value::list({i(1), s("a")}),
       Value::list({i(1), s("a")}), true},
      {"lists of 1 and 1.0", LogicalType::any(), LogicalType::any(), Value::list({i(1)}), Value::list({f(1.0)}),
       false},
      {"NULL in an inner join", LogicalType::int64(), LogicalType::int64(), kNull, kNull, false},
  };
  for (const Case& c : cases) {
    auto op = join(ChunkSource::from_rows({c.probe_type}, {{c.probe_key}}),
                   ChunkSource::from_rows({c.build_type}, {{c.build_key}}), {0}, {0}, JoinType::Inner,
                   {c.probe_type, c.build_type});
    // A match gives exactly one output row; no match gives none.
    EXPECT_EQ(drain(*op).rows.size(), c.matches ? 1u : 0u) << c.name;
  }
}

TEST(HashJoinTest, CompositeKeysKeepNullParts) {
  // Only a single-column NULL key is left out of the index: a composite with a NULL part matches.
  const std::vector<LogicalType> types = {LogicalType::int64(), LogicalType::int64()};
  // Probe keys (1, NULL), (1, 2), (2, 2) meet build keys (1, NULL), (2, 2): the first and last
  // match, while (1, 2) has no partner.
  Rows rows = {{i(1), kNull}, {i(1), i(2)}, {i(2), i(2)}};
  auto op = join(ChunkSource::from_rows(types, rows), ChunkSource::from_rows(types, {{i(1), kNull}, {i(2), i(2)}}),
                 {0, 1}, {0, 1}, JoinType::Inner, concat(types, types));
  EXPECT_EQ(texts(drain(*op).rows),
            texts({{i(1), kNull, i(1), kNull}, {i(2), i(2), i(2), i(2)}}));

  // A key column beyond the chunk is a NULL part of a composite, not an error.
  auto missing = join(ChunkSource::from_rows(types, rows), ChunkSource::from_rows(types, {{i(1), kNull}}), {0, 7},
                      {0, 1}, JoinType::Semi, types);
  EXPECT_EQ(texts(drain(*missing).rows), texts({{i(1), kNull}, {i(1), i(2)}}));
}

// With no build rows, Left still emits all five probe rows, with both build columns NULL.
TEST(HashJoinTest, LeftJoinWithEmptyBuildKeepsEveryProbeRow) {
  auto op = join(probe_side(), ChunkSource::from_rows(kKeyTag, {}), {0}, {0}, JoinType::Left,
                 concat(kKeyTag, kKeyTag));
  Drained d = drain(*op);
  ASSERT_EQ(d.rows.size(), 5u);
  for (const auto& row : d.rows) {
    EXPECT_EQ(row[2], kNull);
    EXPECT_EQ(row[3], kNull);
  }
}

TEST(HashJoinTest, ManyPartnersSpreadOverChunks) {
  Rows build;
  // 5000 build rows share key 1; the key-2 row has no probe partner, so only Full emits it.
  for (int k = 0; k < 5000; ++k) build.push_back({i(1), i(k)});
  build.push_back({i(2), i(-1)});
  const std::vector<LogicalType> types = {LogicalType::int64(), LogicalType::int64()};
  for (JoinType type : {JoinType::Inner, JoinType::Full}) {
    auto op = join(ChunkSource::from_rows(types, {{i(1), i(100)}, {i(1), i(101)}}),
                   ChunkSource::from_rows(types, build), {0}, {0}, type, concat(types, types));
    Drained d = drain(*op);
    // Two probe rows with 5000 partners each: the second continues the chunk the first one ends;
    // Full adds the one unmatched build row at the end.
    std::vector<size_t> expected = {2048, 2048, 2048, 2048, 1808};
    if (type == JoinType::Full) expected.push_back(1);
    EXPECT_EQ(d.chunk_sizes, expected);
    ASSERT_EQ(d.rows.size(), type == JoinType::Full ? 10001u : 10000u);
    for (size_t r = 0; r < 10000; ++r) {  // partners in build arrival order, probe rows in order
      ASSERT_EQ(d.rows[r][1], i(r < 5000 ? 100 : 101)) << r;
      ASSERT_EQ(d.rows[r][3], i(static_cast<int64_t>(r % 5000))) << r;
    }
  }
}

// One probe row with key 5 meets build keys 0 to 2999, which arrive in chunks of 1000.
TEST(HashJoinTest, UnmatchedBuildRowsLeaveInChunksOf2048) {
  Rows build;
  for (int k = 0; k < 3000; ++k) build.push_back({i(k)});
  auto op = join(ChunkSource::from_rows({LogicalType::int64()}, {{i(5)}}),
                 ChunkSource::from_rows({LogicalType::int64()}, build, 1000), {0}, {0}, JoinType::Right,
                 {LogicalType::int64(), LogicalType::int64()});
  Drained d = drain(*op);
  // The first chunk holds the single match; the other 2999 build rows follow as 2048 + 951.
  EXPECT_EQ(d.chunk_sizes, (std::vector<size_t>{1, 2048, 951}));
  ASSERT_EQ(d.rows.size(), 3000u);
  EXPECT_EQ(testing::row_text(d.rows[0]), "(Int64(5), Int64(5))");
  // Rows 1 to 5 carry the unmatched keys 0 to 4, so row 5 holds key 4 and row 6 jumps past the
  // matched key 5.
  EXPECT_EQ(testing::row_text(d.rows[5]), "(Null, Int64(4))");
  EXPECT_EQ(testing::row_text(d.rows[6]), "(Null, Int64(6))");  // the matched row does not reappear
}

// Every case runs a Full join, whose output needs four columns when both sides are emitted.
TEST(HashJoinTest, Errors) {
  struct Case {
    const char* name;
    std::vector<size_t> probe_keys, build_keys;
    size_t output_columns;
    bool empty_probe;
    std::string message;
  };
  // An output of three columns lacks index 3, the first build column. With an empty probe, the
  // unmatched build rows alone need columns past output column 0.
  const Case cases[] = {
      {"probe key column beyond the chunk", {5}, {0}, 4, false, "column 5"},
      {"build key column beyond the chunk", {0}, {2}, 4, false, "column 2"},
      {"output narrower than probe and build", {0}, {0}, 3, false, "output column 3"},
      {"output narrower than the unmatched build rows", {0}, {0}, 1, true, "output column 1"},
  };
  for (const Case& c : cases) {
    std::vector<LogicalType> out(c.output_columns, LogicalType::any());
    auto op = join(c.empty_probe ? ChunkSource::from_rows(kKeyTag, {}) : probe_side(), build_side(), c.probe_keys,
                   c.build_keys, JoinType::Full, out);
    Drained d = drain(*op);
    ASSERT_TRUE(d.error) << c.name;
    EXPECT_EQ(d.error->kind, OperatorError::Kind::ColumnNotFound) << c.name;
    EXPECT_EQ(d.error->message, c.message) << c.name;
    // render() prefixes the message with the text for its kind.
    EXPECT_EQ(d.error->to_error().render(), "Invalid value: Column not found: " + c.message) << c.name;
  }
  // A key error needs a row: an empty build input never reports one.
  auto empty = join(probe_side(), ChunkSource::from_rows(kKeyTag, {}), {0}, {9}, JoinType::Left,
                    concat(kKeyTag, kKeyTag));
  EXPECT_FALSE(drain(*empty).error);
}

TEST(HashJoinTest, ChildErrorsPassThrough) {
  for (bool fail_build : {false, true}) {
    auto probe = probe_side();
    auto build = build_side();
    (fail_build ? build : probe)->fail_at_end(OperatorError::execution(fail_build ? "build" : "probe"));
    // A failing build side yields no rows at all, because it is read to its end, error included,
    // before any joined row is emitted.
    auto op = join(std::move(probe), std::move(build), {0}, {0}, JoinType::Inner, concat(kKeyTag, kKeyTag));
    Drained d = drain(*op);
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->message, fail_build ? "build" : "probe");
    // The probe side fails only after every probe row was joined.
    EXPECT_EQ(d.rows.size(), fail_build ? 0u : 4u);
  }
}

// extract_key writes the key of the given row into `key` and returns an error that is empty on
// success.
TEST(HashJoinTest, ExtractKey) {
  DataChunk chunk = DataChunk::with_capacity(kKeyTag, 1);
  chunk.columns[0].push_value(i(3));
  chunk.columns[1].push_value(s("t"));
  chunk.count = 1;
  struct Case {
    std::vector<size_t> columns;
    HashKey expected;
  };
  // One column gives a scalar key. Several columns give a composite in the listed order, where an
  // out-of-range column adds a NULL part, and an empty list gives an empty composite.
  const Case cases[] = {
      {{0}, HashKey::int64(3)},
      {{1}, HashKey::string("t")},
      {{1, 0}, HashKey::composite({HashKey::string("t"), HashKey::int64(3)})},
      {{0, 4}, HashKey::composite({HashKey::int64(3), HashKey::null()})},
      {{}, HashKey::composite({})},
  };
  for (const Case& c : cases) {
    HashKey key;
    EXPECT_FALSE(HashJoinOperator::extract_key(chunk, 0, c.columns, key));
    EXPECT_EQ(key, c.expected) << c.columns.size();
  }
  HashKey key;
  // A single out-of-range column is an error, unlike the same column inside a composite.
  auto error = HashJoinOperator::extract_key(chunk, 0, std::vector<size_t>{2}, key);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "column 2");
}

}  // namespace
}  // namespace tessarn
