/*
 * Tests the executor that drains a root operator into a row-based query result. A scripted
 * operator feeds it chunks and errors in a set order. The tests check three things: selection
 * vectors pick and order the live rows, and nulls come through; the first chunk's column types
 * replace the declared ones; an operator error replaces any rows gathered so far with an engine
 * error of a mapped kind.
 */
#include "engine/query/executor.h"

#include <deque>

#include <gtest/gtest.h>

namespace tessarn {
namespace {

// Replays a fixed list of chunks and errors, then the end.
class ScriptedOperator : public Operator {
 public:
  // Consumed from the front by next(). Once it is empty, every call yields the end marker, so a
  // test pushes chunks and errors in the order the executor should see them.
  std::deque<OperatorResult> script;
  OperatorResult next() override {
    if (script.empty()) return OperatorResult::end();
    OperatorResult r = std::move(script.front());
    script.pop_front();
    return r;
  }
  void reset() override {}
  const char* name() const override { return "Scripted"; }
};

// Two columns (a node column and a value column) with `n` rows: ids 10.., values "v0".. .
DataChunk node_and_value_chunk(size_t n) {
  std::vector<LogicalType> types{LogicalType::node(), LogicalType::any()};
  DataChunk chunk = DataChunk::with_capacity(types, n);
  for (size_t i = 0; i < n; ++i) {
    chunk.columns[0].push_node_id(NodeId(10 + i));
    // Row 1 gets a null so each test meets one. With n = 4 the value column reads v0, null, v2,
    // v3.
    if (i == 1) {
      chunk.columns[1].push_null();
    } else {
      std::string text = "v";  // appended, not "v" + ...: GCC 12 warns falsely on that form
      text += std::to_string(i);
      chunk.columns[1].push_value(Value::string(text));
    }
  }
  // The row count is set by hand after the columns are filled.
  chunk.count = n;
  return chunk;
}

TEST(ExecutorTest, SelectionNullsAndTypesOfTheFirstChunk) {
  ScriptedOperator root;
  DataChunk first = node_and_value_chunk(4);
  // With the selection {3, 1}, only rows 3 and 1 of the four are emitted: ids 13 and 11 with
  // values v3 and null. The second chunk has no selection and adds its row 0 (id 10, v0).
  first.selection = std::vector<uint16_t>{3, 1};  // live rows in this order
  root.script.emplace_back(std::move(first));
  root.script.emplace_back(node_and_value_chunk(1));

  Executor executor({"n", "x"}, {LogicalType::any(), LogicalType::any()});
  Result<QueryResult> result = executor.execute(root);
  ASSERT_TRUE(result.ok()) << result.error().render();
  EXPECT_EQ(result->columns, (std::vector<std::string>{"n", "x"}));
  // Column n was declared as any but comes back as node, the type carried by the first chunk's
  // column.
  EXPECT_EQ(result->column_types, (std::vector<LogicalType>{LogicalType::node(), LogicalType::any()}));
  // Node ids come out as integer values: NodeId(13) appears as integer 13.
  std::vector<std::vector<Value>> expected{
      {Value::integer(13), Value::string("v3")},
      {Value::integer(11), Value::null()},
      {Value::integer(10), Value::string("v0")},
  };
  EXPECT_EQ(result->rows, expected);
}

TEST(ExecutorTest, NoChunkKeepsDeclaredTypesAndEmptyChunkFixesThem) {
  ScriptedOperator nothing;
  // With no chunk at all, the declared types are returned unchanged.
  Result<QueryResult> empty = Executor({"a"}, {LogicalType::any()}).execute(nothing);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->column_types, std::vector<LogicalType>{LogicalType::any()});

  ScriptedOperator no_rows;
  no_rows.script.emplace_back(node_and_value_chunk(0));
  // A chunk with zero rows still fixes the column types.
  Result<QueryResult> typed = Executor({"n", "x"}, {LogicalType::any(), LogicalType::any()}).execute(no_rows);
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->column_types[0], LogicalType::node());

  // A chunk without columns adds one empty row per live row.
  ScriptedOperator columnless;
  DataChunk bare;
  bare.count = 2;
  columnless.script.emplace_back(std::move(bare));
  Result<QueryResult> rows = Executor({}, {}).execute(columnless);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->rows, (std::vector<std::vector<Value>>{{}, {}}));
}

TEST(ExecutorTest, OperatorErrorsBecomeEngineErrors) {
  struct Case {
    OperatorError error;
    Error::Kind kind;
    std::string rendered;
  };
  Case cases[] = {
      {OperatorError::column_not_found("Column 7"), Error::Kind::InvalidValue,
       "Invalid value: Column not found: Column 7"},
      {OperatorError::execution("Expected node ID in source column"), Error::Kind::Internal,
       "Internal error: Expected node ID in source column"},
      {OperatorError::type_mismatch("Node", "Int64"), Error::Kind::TypeMismatch, ""},
  };
  for (Case& c : cases) {
    ScriptedOperator root;
    root.script.emplace_back(node_and_value_chunk(2));  // gathered rows are discarded
    // The error follows a good chunk, so each case checks that the error wins over rows already
    // gathered.
    root.script.emplace_back(c.error);
    Result<QueryResult> result = Executor({"n", "x"}, {LogicalType::any(), LogicalType::any()}).execute(root);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    // An empty rendered text means only the kind is checked for that case.
    if (!c.rendered.empty()) {
      EXPECT_EQ(result.error().render(), c.rendered);
    }
  }
}

}  // namespace
}  // namespace tessarn
