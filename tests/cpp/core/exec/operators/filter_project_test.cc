/*
 * Exercises FilterOperator and ProjectOperator by feeding each one a ChunkSource child, draining
 * its output with drain() and reading the rows that each chunk's selection leaves live through
 * live_values(). The filter tests check several things: passing rows are marked by a selection
 * over data that is not moved, chunks with no passing row are skipped, and stacked filters
 * intersect. They also check that a chunk too tall for 16-bit selection indices still comes out
 * whole, and that a property predicate over a ScanOperator keeps the expected nodes. The
 * projection tests share a fixture whose source chunk carries a reversing selection, and they
 * check column copies, constants, property reads, deleted elements and error reports.
 */
#include <gtest/gtest.h>

#include "core/exec/expression/expression_predicate.h"
#include "core/exec/operators/filter.h"
#include "core/exec/operators/project.h"
#include "core/exec/operators/scan.h"
#include "operator_test_util.h"

namespace tessarn {
namespace {

using testing_util::ChunkSource;
using testing_util::drain;
using testing_util::live_values;
using Values = std::vector<std::optional<Value>>;

// Epoch zero: every store element here is created at it, and every scan reads at it.
const EpochId kE0(0);

// One Generic column holding `values`, one chunk per list.
std::unique_ptr<ChunkSource> values_source(std::vector<std::vector<Value>> chunks) {
  // The lambda copies `chunks`, and ChunkSource calls it on construction and on each reset(), so
  // every replay starts from freshly built chunks.
  return std::make_unique<ChunkSource>([=] {
    std::vector<DataChunk> out;
    // any() gives the Generic column that can hold the mix of integers, NULLs and strings that the
    // first test feeds.
    const LogicalType types[] = {LogicalType::any()};
    for (const auto& rows : chunks) {
      DataChunk c = DataChunk::with_capacity(types, rows.size());
      for (const Value& v : rows) c.columns[0].push_value(v);
      c.count = rows.size();
      out.push_back(std::move(c));
    }
    return out;
  });
}

// Builds the predicate `c op v` with variable c bound to column 0; a fresh empty store is passed
// because only the column value is compared.
std::unique_ptr<Predicate> column_is(BinaryOp op, Value v) {
  return std::make_unique<ExpressionPredicate>(
      FilterExpression::binary(FilterExpression::variable("c"), op, FilterExpression::literal(std::move(v))),
      VariableColumns{{"c", 0}}, LpgStore::with_config());
}

TEST(FilterOperatorTest, KeepsTrueRowsAndSkipsChunksWithoutAny) {
  std::vector<std::vector<Value>> chunks = {
      {Value::integer(1), Value::null(), Value::string("x"), Value::integer(5)},
      {Value::integer(0), Value::null()},  // nothing passes: dropped, the next chunk follows
      {Value::integer(9)},
  };
  // With `c > 0`, the first chunk keeps 1 and 5 (NULL and "x" fail), the second keeps nothing and
  // the third keeps 9.
  FilterOperator filter(values_source(chunks), column_is(BinaryOp::Gt, Value::integer(0)));
  auto out = drain(filter);
  // Three input chunks give two outputs, because the all-failing middle chunk produces no chunk.
  ASSERT_EQ(out.chunks.size(), 2u);
  EXPECT_EQ(out.chunks[0].selection, (std::vector<uint16_t>{0, 3}));
  EXPECT_EQ(out.chunks[0].count, 4u);  // the data is not moved
  EXPECT_EQ(live_values(out.chunks, 0), (Values{Value::integer(1), Value::integer(5), Value::integer(9)}));
  EXPECT_STREQ(filter.name(), "Filter");
  // reset() rebuilds the child's chunks, so a second drain must again give the same two chunks.
  filter.reset();
  EXPECT_EQ(drain(filter).chunks.size(), 2u);
}

TEST(FilterOperatorTest, StackedFiltersCombineSelections) {
  std::vector<std::vector<Value>> chunks = {{Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}};
  // The lower filter `c >= 3` keeps rows 2 and 3, which hold the values 3 and 4.
  auto lower = std::make_unique<FilterOperator>(values_source(chunks), column_is(BinaryOp::Ge, Value::integer(3)));
  // The upper filter alone would pass rows 0 and 1; only rows that survived the lower one may stay.
  FilterOperator upper(std::move(lower), column_is(BinaryOp::Ne, Value::integer(4)));
  auto out = drain(upper);
  ASSERT_EQ(out.chunks.size(), 1u);
  // Row 2, holding the value 3, is the only row both filters keep.
  EXPECT_EQ(out.chunks[0].selection, (std::vector<uint16_t>{2}));
}

// Selection entries are uint16_t and cannot index rows past 65535, yet the passing rows here sit
// at 65530 through 69999.
TEST(FilterOperatorTest, ChunkTooTallForSelectionsIsCompacted) {
  std::vector<Value> rows;
  for (int k = 0; k < 70000; ++k) rows.push_back(Value::integer(k));
  FilterOperator filter(values_source({rows}), column_is(BinaryOp::Ge, Value::integer(65530)));
  auto out = drain(filter);
  ASSERT_EQ(out.chunks.size(), 1u);
  Values live = live_values(out.chunks, 0);
  // 70000 - 65530 = 4470 live rows, in input order from the first passing value to the last.
  ASSERT_EQ(live.size(), 70000u - 65530u);
  EXPECT_EQ(live.front(), Value::integer(65530));
  EXPECT_EQ(live.back(), Value::integer(69999));
}

// Scan + filter on a node property: the fused comparison path over a store.
TEST(FilterOperatorTest, PropertyFilterOverAScan) {
  auto store = LpgStore::with_config();
  std::vector<std::optional<Value>> expected;
  for (int k = 0; k < 5000; ++k) {
    NodeId n = store->create_node_versioned({}, kE0, kNoTransaction);
    if (k % 7 == 0) continue;  // no value
    // Nodes whose k is divisible by 3 get the float k + 0.5 and the others get the integer k; for
    // k >= 4000 both kinds compare as at least 4000, so every node with a value there is expected.
    store->set_node_property(n, "v", k % 3 ? Value::integer(k) : Value::floating(k + 0.5));
    // The scan emits node ids in column 0, so `expected` holds ids, not property values.
    if (k >= 4000) expected.push_back(Value::integer(static_cast<int64_t>(n.value)));
  }
  NodeId gone = NodeId(4900);
  // The node is deleted at the very epoch the scan reads, so the scan must not return it and its
  // id leaves `expected`.
  store->delete_node_at_epoch(gone, kE0);
  std::erase(expected, std::optional<Value>(Value::integer(4900)));
  // No transaction, reading epoch kE0, no label: the scan yields every node visible at epoch 0, as
  // ids in column 0.
  auto scan = std::make_unique<ScanOperator>(std::nullopt, kE0, std::nullopt, store);
  auto predicate = std::make_unique<ExpressionPredicate>(
      FilterExpression::binary(FilterExpression::property("n", "v"), BinaryOp::Ge,
                               FilterExpression::literal(Value::integer(4000))),
      VariableColumns{{"n", 0}}, store);
  FilterOperator filter(std::move(scan), std::move(predicate));
  EXPECT_EQ(live_values(drain(filter).chunks, 0), expected);
}

// Fixture graph: node a named "Ann", node b without properties, and an edge e of type R from a to
// b with w = 3.
class ProjectOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = LpgStore::with_config();
    a_ = store_->create_node_versioned({}, kE0, kNoTransaction);
    b_ = store_->create_node_versioned({}, kE0, kNoTransaction);
    e_ = store_->create_edge_versioned(a_, b_, "R", kE0, kNoTransaction);
    store_->set_node_property(a_, "name", Value::string("Ann"));
    store_->set_edge_property(e_, "w", Value::integer(3));
  }
  // Rows: (a, e, 10), (NULL, NULL, 20), (b, e, 30); selection {2, 0}.
  std::unique_ptr<ChunkSource> source() {
    // Captures `this` so that each replay reads the ids the fixture created in SetUp().
    return std::make_unique<ChunkSource>([this] {
      const LogicalType types[] = {LogicalType::node(), LogicalType::edge(), LogicalType::int64()};
      DataChunk c = DataChunk::with_capacity(types, 3);
      c.columns[0].push_node_id(a_);
      c.columns[0].push_null();
      c.columns[0].push_node_id(b_);
      c.columns[1].push_edge_id(e_);
      c.columns[1].push_null();
      c.columns[1].push_edge_id(e_);
      for (int64_t v : {10, 20, 30}) c.columns[2].push_value(Value::integer(v));
      c.count = 3;
      // All three rows stay live but in reverse, so the live order is (b, e, 30), (NULL, NULL,
      // 20), (a, e, 10).
      c.selection = std::vector<uint16_t>{2, 1, 0};
      std::vector<DataChunk> out;
      out.push_back(std::move(c));
      return out;
    });
  }
  std::shared_ptr<LpgStore> store_;
  NodeId a_, b_;
  EdgeId e_;
};

TEST_F(ProjectOperatorTest, ColumnsConstantsAndProperties) {
  // Every projection reads in live order. The NULL row gives NULL for its property reads and b has
  // no name. Reading a property through the integer column 2, or a missing key, yields NULL rather
  // than an error.
  std::vector<ProjectExpr> projections;
  projections.push_back(ProjectExpr::column(2));
  projections.push_back(ProjectExpr::constant(Value::string("k")));
  projections.push_back(ProjectExpr::property_access("name", 0));
  projections.push_back(ProjectExpr::property_access("w", 1));
  projections.push_back(ProjectExpr::property_access("missing", 0));
  projections.push_back(ProjectExpr::property_access("name", 2));  // an integer column
  projections.push_back(ProjectExpr::column(0));
  projections.push_back(ProjectExpr::column(2));  // into a Generic column: converted
  std::vector<LogicalType> types = {LogicalType::int64(),  LogicalType::string(), LogicalType::any(),
                                    LogicalType::any(),    LogicalType::any(),    LogicalType::any(),
                                    LogicalType::node(),   LogicalType::any()};
  auto project = ProjectOperator::with_store(source(), std::move(projections), types, store_);
  auto out = drain(*project);
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.chunks.size(), 1u);
  const DataChunk& c = out.chunks[0];
  EXPECT_EQ(c.count, 3u);
  // The output is dense: rows are written in live order and no selection is kept.
  EXPECT_FALSE(c.selection);
  Value null = Value::null();
  const Values expected[] = {
      {Value::integer(30), Value::integer(20), Value::integer(10)},
      {Value::string("k"), Value::string("k"), Value::string("k")},
      {null, null, Value::string("Ann")},
      {Value::integer(3), null, Value::integer(3)},
      {null, null, null},
      {null, null, null},
      {Value::integer(static_cast<int64_t>(b_.value)), null, Value::integer(static_cast<int64_t>(a_.value))},
      {Value::integer(30), Value::integer(20), Value::integer(10)},
  };
  for (size_t j = 0; j < std::size(expected); ++j) EXPECT_EQ(live_values(out.chunks, j), expected[j]) << "column " << j;
  // An int64 output type gives an Int64 vector, not a Generic one.
  EXPECT_EQ(c.columns[0].kind(), VectorKind::Int64);
}

TEST_F(ProjectOperatorTest, DeletedElementsProjectNull) {
  // Both elements are deleted at the epoch they were created at, so their rows read NULL even
  // where properties were set.
  store_->delete_node_at_epoch(a_, kE0);
  store_->delete_edge_at_epoch(e_, kE0);
  std::vector<ProjectExpr> projections;
  projections.push_back(ProjectExpr::property_access("name", 0));
  projections.push_back(ProjectExpr::property_access("w", 1));
  auto project = ProjectOperator::with_store(source(), std::move(projections), {LogicalType::any(), LogicalType::any()}, store_);
  auto out = drain(*project);
  Value null = Value::null();
  EXPECT_EQ(live_values(out.chunks, 0), (Values{null, null, null}));
  EXPECT_EQ(live_values(out.chunks, 1), (Values{null, null, null}));
}

TEST_F(ProjectOperatorTest, Errors) {
  struct Case {
    ProjectExpr projection;
    bool with_store;
    OperatorError::Kind kind;
    const char* message;
  };
  // Columns 7 and 3 lie past the source's three columns; without a store, any property access
  // fails as an execution error instead.
  const Case cases[] = {
      {ProjectExpr::column(7), true, OperatorError::Kind::ColumnNotFound, "Column 7"},
      {ProjectExpr::property_access("name", 3), true, OperatorError::Kind::ColumnNotFound, "Column 3"},
      {ProjectExpr::property_access("name", 0), false, OperatorError::Kind::Execution, "Store required for property access"},
  };
  for (const Case& k : cases) {
    std::vector<ProjectExpr> projections{k.projection};
    std::vector<LogicalType> types{LogicalType::any()};
    // The cast gives both branches of the conditional the same type, std::unique_ptr<Operator>.
    std::unique_ptr<Operator> project =
        k.with_store ? std::unique_ptr<Operator>(ProjectOperator::with_store(source(), projections, types, store_))
                     : std::make_unique<ProjectOperator>(source(), projections, types);
    auto out = drain(*project);
    // The error shows up while draining, not at construction.
    ASSERT_TRUE(out.error) << k.message;
    EXPECT_EQ(out.error->kind, k.kind);
    EXPECT_EQ(out.error->message, k.message);
    EXPECT_STREQ(project->name(), "Project");
  }
}

}  // namespace
}  // namespace tessarn
