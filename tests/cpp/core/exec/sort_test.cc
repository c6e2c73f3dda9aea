#include "core/exec/operators/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "chunk_source.h"

namespace tessarn {
namespace {

using namespace tessarn::testing;

std::vector<Value> sort_column(const LogicalType& type, const std::vector<Value>& values, SortKey key,
                               size_t keep = SortOperator::kKeepAll) {
  std::vector<LogicalType> types{type, LogicalType::int64()};
  Rows rows;
  for (size_t i = 0; i < values.size(); ++i) rows.push_back({values[i], I(static_cast<int64_t>(i))});
  auto [child, watch] = source(types, {{rows, std::nullopt}});
  SortOperator sort(std::move(child), {key}, types, keep);
  return column_of(drain_rows(sort), 1);  // input positions, in output order
}

TEST(SortOperatorTest, NullsOrderPerDirectionAndStorageKind) {
  // Values are (middle, NULL, smallest) for each kind; the result lists input positions.
  struct Kind {
    LogicalType type;
    std::vector<Value> values;
  };
  const Kind kinds[] = {
      {LogicalType::int64(), {I(2), Null(), I(1)}},
      {LogicalType::float64(), {F(2.5), Null(), F(-1.5)}},
      {LogicalType::string(), {S("b"), Null(), S("a")}},
      {LogicalType::boolean(), {B(true), Null(), B(false)}},
      {LogicalType::node(), {I(7), Null(), I(3)}},
      {LogicalType::any(), {I(2), Null(), F(1.5)}},
  };
  struct Order {
    bool descending;
    bool nulls_last;
    std::vector<Value> positions;
  };
  const Order orders[] = {
      {false, true, {I(2), I(0), I(1)}},   // 1, 2, NULL
      {true, true, {I(1), I(0), I(2)}},    // NULL, 2, 1
      {false, false, {I(1), I(2), I(0)}},  // NULL, 1, 2
      {true, false, {I(0), I(2), I(1)}},   // 2, 1, NULL
  };
  for (const Kind& kind : kinds) {
    for (const Order& order : orders) {
      EXPECT_EQ(sort_column(kind.type, kind.values, {0, order.descending, order.nulls_last}), order.positions)
          << kind.type.debug() << " descending=" << order.descending << " nulls_last=" << order.nulls_last;
    }
  }
}

TEST(SortOperatorTest, ValuesThatCompareEqualKeepTheirInputOrder) {
  struct Case {
    const char* what;
    LogicalType type;
    std::vector<Value> values;
    std::vector<Value> positions;
  };
  const Case cases[] = {
      {"integer and string", LogicalType::any(), {I(1), S("a")}, {I(0), I(1)}},
      {"two timestamps", LogicalType::any(), {Value::timestamp(Timestamp(9)), Value::timestamp(Timestamp(1))},
       {I(0), I(1)}},
      {"two lists", LogicalType::any(), {Value::list({I(2)}), Value::list({I(1)})}, {I(0), I(1)}},
      {"ties among integers", LogicalType::int64(), {I(5), I(1), I(5), I(1), I(5)}, {I(1), I(3), I(0), I(2), I(4)}},
      {"integer equal to float", LogicalType::any(), {F(1.0), I(1), F(0.5)}, {I(2), I(0), I(1)}},
      {"mixed numbers", LogicalType::any(), {I(3), F(2.5), I(-1), F(3.5)}, {I(2), I(1), I(0), I(3)}},
      // 2^53 + 1 is not representable as a double: a rounding comparison would call them equal.
      {"large integer against float", LogicalType::any(), {I(9007199254740993), F(9007199254740992.0)},
       {I(1), I(0)}},
      {"strings byte-wise", LogicalType::string(), {S("b"), S("B"), S("\xC3\xA9"), S("ab")},
       {I(1), I(3), I(0), I(2)}},
      // Computed keys of one kind are compared as typed arrays: same order and ties, NULLs last.
      {"computed floats with NULL", LogicalType::any(), {F(2.5), Null(), F(-1.0), F(2.5)}, {I(2), I(0), I(3), I(1)}},
      {"computed integers", LogicalType::any(), {I(3), I(-7), Null(), I(3)}, {I(1), I(0), I(3), I(2)}},
      {"computed strings", LogicalType::any(), {S("b"), S("a"), S("b")}, {I(1), I(0), I(2)}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_column(c.type, c.values, {0, false, true}), c.positions) << c.what;
  // Descending reverses the order but not the ties.
  EXPECT_EQ(sort_column(LogicalType::int64(), {I(5), I(1), I(5), I(1)}, {0, true, true}),
            (std::vector<Value>{I(0), I(2), I(1), I(3)}));
}

// NaN sorts after every number ascending and before them descending, equal to NaN (so NaNs keep
// their input order); the other values stay sorted around them. Typed, computed and mixed columns,
// sorted whole and cut to a prefix under a LIMIT.
TEST(SortOperatorTest, NaNSortsAfterEveryNumber) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    LogicalType type;
    std::vector<Value> values;
    std::vector<int64_t> ascending;   // input positions, NULLs last
    std::vector<int64_t> descending;  // NULLs first
  };
  const Case cases[] = {
      {"typed floats", LogicalType::float64(), {F(0.1), F(0.9), F(nan), F(nan), F(0.3), F(0.5), F(0.7)},
       {0, 4, 5, 6, 1, 2, 3}, {2, 3, 1, 6, 5, 4, 0}},
      {"typed floats, infinities and NULL", LogicalType::float64(),
       {F(nan), F(INFINITY), Null(), F(-INFINITY), F(-nan), F(0.0)}, {3, 5, 1, 0, 4, 2}, {2, 0, 4, 1, 5, 3}},
      {"NaN first in the input", LogicalType::float64(), {F(nan), F(2.0), F(1.0), F(3.0)}, {2, 1, 3, 0},
       {0, 3, 1, 2}},
      {"computed floats", LogicalType::any(), {F(0.1), F(0.9), F(nan), F(nan), F(0.3), F(0.5), F(0.7)},
       {0, 4, 5, 6, 1, 2, 3}, {2, 3, 1, 6, 5, 4, 0}},
      {"mixed integers and floats", LogicalType::any(), {I(3), F(nan), F(0.5), I(-1), Null(), F(nan), I(1)},
       {3, 2, 6, 0, 1, 5, 4}, {4, 1, 5, 0, 6, 2, 3}},
      {"integers and one NaN", LogicalType::any(), {F(nan), I(2), I(INT64_MAX), I(1)}, {3, 1, 2, 0}, {0, 2, 1, 3}},
  };
  auto positions = [](const std::vector<int64_t>& order, size_t keep) {
    std::vector<Value> out;
    for (size_t k = 0; k < std::min(keep, order.size()); ++k) out.push_back(I(order[k]));
    return out;
  };
  for (const Case& c : cases) {
    for (size_t keep : {SortOperator::kKeepAll, size_t{1}, size_t{3}, c.values.size() - 1}) {
      EXPECT_EQ(sort_column(c.type, c.values, {0, false, true}, keep), positions(c.ascending, keep))
          << c.what << " ascending, keep " << keep;
      EXPECT_EQ(sort_column(c.type, c.values, {0, true, true}, keep), positions(c.descending, keep))
          << c.what << " descending, keep " << keep;
    }
  }
}

// A first key with NaN ties: the second key orders the rows among the NaNs, as among equal numbers.
TEST(SortOperatorTest, SecondKeyOrdersRowsTiedOnNaN) {
  const double nan = std::nan("");
  for (const LogicalType& type : {LogicalType::float64(), LogicalType::any()}) {
    std::vector<LogicalType> types{type, LogicalType::int64()};
    Rows rows{{F(nan), I(1)}, {F(0.5), I(2)}, {F(nan), I(3)}, {F(0.5), I(1)}, {F(nan), I(2)}, {I(1), I(0)}};
    if (type.id() == LogicalType::Id::Float64) rows.back()[0] = F(1.0);  // a typed column holds floats only
    const Rows expected{{F(0.5), I(2)}, {F(0.5), I(1)}, rows[5], {F(nan), I(3)}, {F(nan), I(2)}, {F(nan), I(1)}};
    for (size_t keep : {SortOperator::kKeepAll, size_t{4}}) {
      auto [child, watch] = source(types, {{rows, std::nullopt}});
      SortOperator sort(std::move(child), {{0, false, true}, {1, true, true}}, types, keep);
      Rows out = drain_rows(sort);
      ASSERT_EQ(out.size(), std::min(keep, expected.size())) << type.debug();
      // Compared as debug texts: NaN is not equal to itself as a Value.
      for (size_t r = 0; r < out.size(); ++r)
        EXPECT_EQ(out[r][0].debug() + out[r][1].debug(), expected[r][0].debug() + expected[r][1].debug())
            << type.debug() << " keep " << keep << " row " << r;
    }
  }
}

TEST(SortOperatorTest, CompareIntFloatIsExact) {
  struct Case {
    int64_t i;
    double f;
    int expected;
  };
  const Case cases[] = {
      {1, 1.0, 0},
      {1, 1.5, -1},
      {2, 1.5, 1},
      {-2, -1.5, -1},
      {-1, -1.5, 1},
      {9007199254740993, 9007199254740992.0, 1},
      {INT64_MAX, 9223372036854775808.0, -1},
      {INT64_MIN, -9223372036854775808.0, 0},
      {INT64_MIN, -1e300, 1},
      {0, std::nan(""), -1},  // NaN sorts after every number
      {INT64_MAX, std::nan(""), -1},
      {INT64_MIN, -std::nan(""), -1},
      {0, INFINITY, -1},
      {0, -INFINITY, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_int_float(c.i, c.f), c.expected) << c.i << " vs " << c.f;
}

// The rules restated over Values, for checking the operator against on random input.
bool is_number(const Value& v) { return v.kind() == ValueKind::Int64 || v.kind() == ValueKind::Float64; }
double as_double(const Value& v) {
  return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64();
}
int reference_compare(const Value& a, const Value& b, const SortKey& key) {
  int r = 0;
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return 0;
    r = a.is_null() == key.nulls_last ? 1 : -1;
  } else if (a.kind() == ValueKind::Int64 && b.kind() == ValueKind::Int64) {
    r = (a.as_int64() > b.as_int64()) - (a.as_int64() < b.as_int64());
  } else if (a.kind() == ValueKind::String && b.kind() == ValueKind::String) {
    int c = a.as_string().compare(b.as_string());
    r = (c > 0) - (c < 0);
  } else if (is_number(a) && is_number(b)) {
    // Small enough to be exact as doubles; NaN after all the numbers.
    double x = as_double(a), y = as_double(b);
    if (std::isnan(x) || std::isnan(y)) r = std::isnan(x) - std::isnan(y);
    else r = (x > y) - (x < y);
  }
  return key.descending ? -r : r;
}

TEST(SortOperatorTest, MatchesAReferenceStableSortAcrossChunksAndSelections) {
  // Two keys with many ties and NULLs in both, over chunks with and without selections. Column 3
  // holds floats and column 4 integers and floats, both with NaN.
  std::mt19937_64 rng(7);
  std::vector<LogicalType> types{LogicalType::int64(), LogicalType::string(), LogicalType::int64(),
                                 LogicalType::float64(), LogicalType::any()};
  auto number = [&rng](bool mixed) {
    switch (rng() % 8) {
      case 0: return Null();
      case 1: return F(std::nan(""));
      case 2: return F(static_cast<double>(rng() % 10) / 4 - 1);
      default: {
        const int64_t v = static_cast<int64_t>(rng() % 6) - 2;
        return mixed ? I(v) : F(static_cast<double>(v));
      }
    }
  };
  std::vector<Batch> batches;
  Rows expected_input;
  int64_t serial = 0;
  for (int b = 0; b < 6; ++b) {
    Batch batch;
    size_t n = 300 + rng() % 400;
    for (size_t i = 0; i < n; ++i) {
      Value k1 = rng() % 10 == 0 ? Null() : I(static_cast<int64_t>(rng() % 20) - 10);
      Value k2 = rng() % 7 == 0 ? Null() : S(std::string(1, static_cast<char>('a' + rng() % 5)));
      Value k3 = number(false);
      Value k4 = number(true);
      batch.rows.push_back({k1, k2, I(serial++), k3, k4});
    }
    if (b % 2 == 1) {
      std::vector<uint16_t> selection;
      for (uint16_t i = 0; i < n; ++i)
        if (rng() % 3 != 0) selection.push_back(i);
      std::shuffle(selection.begin(), selection.end(), rng);  // live order need not be physical order
      for (uint16_t i : selection) expected_input.push_back(batch.rows[i]);
      batch.selection = std::move(selection);
    } else {
      for (const Row& row : batch.rows) expected_input.push_back(row);
    }
    batches.push_back(std::move(batch));
  }
  const std::vector<std::vector<SortKey>> key_sets = {
      {{0, false, true}},
      {{0, true, true}, {1, false, true}},
      {{1, true, false}, {0, false, false}},
      {{0, false, true}, {1, true, true}},
      {{3, false, true}},
      {{3, true, false}, {0, false, true}},
      {{4, false, true}, {1, true, true}},
      {{1, false, false}, {4, true, true}},
      {{0, true, true}, {3, false, false}},
  };
  for (const auto& keys : key_sets) {
    std::string described;
    for (const SortKey& k : keys)
      described += std::to_string(k.column) + (k.descending ? " desc" : " asc") +
                   (k.nulls_last ? "; " : " nulls first; ");
    Rows expected = expected_input;
    std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
      for (const SortKey& k : keys) {
        if (int r = reference_compare(a[k.column], b[k.column], k)) return r < 0;
      }
      return false;
    });
    auto [child, watch] = source(types, batches);
    SortOperator sort(std::move(child), keys, types);
    std::vector<size_t> sizes;
    Rows out = drain_rows(sort, &sizes);
    EXPECT_EQ(column_of(out, 2), column_of(expected, 2)) << "keys: " << described;
    // Output chunks hold 2048 rows except the last.
    ASSERT_FALSE(sizes.empty());
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kChunkCapacity);
    EXPECT_EQ(out.size(), expected.size());

    // Told to keep only the first rows (under a LIMIT), it emits exactly that prefix of the stable
    // order, NULL blocks and ties included.
    const size_t n = expected.size();
    for (size_t keep : {size_t{0}, size_t{1}, size_t{7}, size_t{150}, n / 2, n - 1, n, n + 10}) {
      auto [top_child, top_watch] = source(types, batches);
      SortOperator top(std::move(top_child), keys, types, keep);
      Rows prefix(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(std::min(keep, n)));
      EXPECT_EQ(column_of(drain_rows(top), 2), column_of(prefix, 2)) << "keys: " << described << " keep: " << keep;
    }
  }
}

TEST(SortOperatorTest, FloatKeysWithNaNStillEmitEveryRowOnce) {
  std::vector<LogicalType> types{LogicalType::float64(), LogicalType::int64()};
  Rows rows;
  for (int i = 0; i < 100; ++i) rows.push_back({i % 9 == 0 ? F(std::nan("")) : F(100 - i), I(i)});
  auto [child, watch] = source(types, {{rows, std::nullopt}});
  SortOperator sort(std::move(child), {{0, false, true}}, types);
  std::vector<Value> ids = column_of(drain_rows(sort), 1);
  std::sort(ids.begin(), ids.end(), [](const Value& a, const Value& b) { return a.as_int64() < b.as_int64(); });
  EXPECT_EQ(ids, column_of(rows, 1));
}

TEST(SortOperatorTest, ColumnsOfDifferentKindsAcrossChunksCompareAsValues) {
  // The same column is Int64 in one chunk and Float64 in another (as two union inputs may be).
  auto ints = std::make_unique<ChunkSource>(std::vector<LogicalType>{LogicalType::int64()},
                                           std::vector<Batch>{{{{I(3)}, {I(1)}}, std::nullopt}});
  auto floats = std::make_unique<ChunkSource>(std::vector<LogicalType>{LogicalType::float64()},
                                             std::vector<Batch>{{{{F(2.5)}, {F(0.5)}}, std::nullopt}});
  struct Two : Operator {
    OperatorPtr a, b;
    bool first = true;
    OperatorResult next() override {
      if (first) {
        OperatorResult r = a->next();
        if (!r.is_end()) return r;
        first = false;
      }
      return b->next();
    }
    void reset() override {}
    const char* name() const override { return "Two"; }
  };
  auto two = std::make_unique<Two>();
  two->a = std::move(ints);
  two->b = std::move(floats);
  SortOperator sort(std::move(two), {{0, false, true}}, {LogicalType::any()});
  EXPECT_EQ(column_of(drain_rows(sort), 0), (std::vector<Value>{F(0.5), I(1), F(2.5), I(3)}));
}

TEST(SortOperatorTest, UnreadableKeysAndColumnsAreNull) {
  // Key column 5 does not exist: every row is NULL, so the input order stays. The output has a
  // third column that no input chunk has; it reads NULL.
  std::vector<LogicalType> in{LogicalType::int64(), LogicalType::string()};
  std::vector<LogicalType> out{LogicalType::int64(), LogicalType::string(), LogicalType::int64()};
  auto [child, watch] = source(in, {{{{I(2), S("x")}, {I(1), Null()}}, std::nullopt}});
  SortOperator sort(std::move(child), {{5, false, true}}, out);
  EXPECT_EQ(drain_rows(sort), (Rows{{I(2), S("x"), Null()}, {I(1), Null(), Null()}}));
}

TEST(SortOperatorTest, ErrorsPassThroughAndResetSortsAgain) {
  std::vector<LogicalType> types{LogicalType::int64()};
  auto [child, watch] = source(types, {{{{I(3)}, {I(1)}}, std::nullopt}, {{{I(2)}}, std::nullopt}});
  watch->fail_at(1, OperatorError::execution("boom"));
  SortOperator sort(std::move(child), {{0, false, true}}, types);
  OperatorResult first = sort.next();
  ASSERT_TRUE(first.is_error());
  EXPECT_EQ(first.error().message, "boom");
  // The buffered first chunk stays; pulling again continues the stream.
  EXPECT_EQ(column_of(drain_rows(sort), 0), (std::vector<Value>{I(1), I(2), I(3)}));
  EXPECT_TRUE(sort.next().is_end());

  sort.reset();
  EXPECT_EQ(watch->resets(), 1);
  OperatorResult again = sort.next();  // the source fails at its second pull after a reset too
  ASSERT_TRUE(again.is_error());
  EXPECT_EQ(column_of(drain_rows(sort), 0), (std::vector<Value>{I(1), I(2), I(3)}));
}

TEST(SortOperatorTest, EmptyInputEndsAtOnce) {
  std::vector<LogicalType> types{LogicalType::int64()};
  auto [child, watch] = source(types, {{{}, std::nullopt}});
  SortOperator sort(std::move(child), {{0, false, true}}, types);
  EXPECT_TRUE(sort.next().is_end());
  EXPECT_TRUE(sort.next().is_end());
}

}  // namespace
}  // namespace tessarn
