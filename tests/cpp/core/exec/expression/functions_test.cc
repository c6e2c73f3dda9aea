/*
 * Checks the function table reached through find_function. Lookup ignores letter case but rejects
 * near misses such as counts. Each known name maps to a kind and an accepted range of argument
 * counts, and only Value functions carry an evaluate pointer. The file also checks that
 * argument-count messages echo the name as the query wrote it. Last, value_to_text writes strings,
 * integers, booleans and floats as plain text, while other kinds keep their debug text.
 */
#include "core/exec/expression/functions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessarn {
namespace {

TEST(FunctionTableTest, NamesKindsAndArgumentCounts) {
  struct Case {
    const char* name;
    std::optional<FunctionKind> kind;  // nullopt: unknown
    // accepted is a count the function must take; refused is one it must reject, unless the
    // function takes any number of arguments.
    size_t accepted, refused;
  };
  const Case cases[] = {
      {"count", FunctionKind::Aggregate, 0, 2}, {"COUNT", FunctionKind::Aggregate, 1, 3},
      {"Sum", FunctionKind::Aggregate, 1, 0},   {"collect", FunctionKind::Aggregate, 1, 2},
      {"id", FunctionKind::Entity, 1, 2},       {"hasLabel", FunctionKind::Entity, 2, 1},
      {"toString", FunctionKind::Value, 1, 0},  {"coalesce", FunctionKind::Value, 0, 1000},
      {"LENGTH", FunctionKind::Value, 1, 2},    {"foo", std::nullopt, 0, 0},
      {"counts", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    const FunctionInfo* f = find_function(c.name);
    if (!c.kind) {
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->kind, *c.kind) << c.name;
    EXPECT_TRUE(accepts_argument_count(*f, c.accepted)) << c.name;
    // coalesce takes any number, so its "refused" count is accepted too.
    EXPECT_EQ(accepts_argument_count(*f, c.refused), f->max_args == kAnyArgumentCount) << c.name;
    // Only Value functions have an evaluate pointer; Aggregate and Entity entries leave it null.
    EXPECT_EQ(f->evaluate != nullptr, f->kind == FunctionKind::Value) << c.name;
  }
  // is_aggregate_function also ignores case (MAX matches max) and is false for size.
  EXPECT_TRUE(is_aggregate_function("MAX"));
  EXPECT_FALSE(is_aggregate_function("size"));
}

TEST(FunctionTableTest, ArgumentCountMessagesUseTheWrittenName) {
  // The table entry supplies the allowed count and the second argument supplies the spelling. So
  // size looked up in lower case still prints SIZE, and a 0-to-1 range is worded as "0 or 1
  // arguments".
  EXPECT_EQ(argument_count_message(*find_function("size"), "SIZE", 2), "SIZE expects 1 argument, got 2");
  EXPECT_EQ(argument_count_message(*find_function("count"), "count", 2), "count expects 0 or 1 arguments, got 2");
  EXPECT_EQ(argument_count_message(*find_function("haslabel"), "hasLabel", 0), "hasLabel expects 2 arguments, got 0");
}

TEST(FunctionTableTest, PlainTextOfValues) {
  struct Case {
    Value value;
    std::string text;
  };
  // Floats keep a decimal point when whole (1.0 rather than 1) and switch to exponent form for
  // large magnitudes (1e+20). NaN and infinities are spelled out as words.
  const Case cases[] = {
      {Value::string("abc"), "abc"},
      {Value::integer(-5), "-5"},
      {Value::boolean(true), "true"},
      {Value::floating(1.5), "1.5"},
      {Value::floating(1.0), "1.0"},
      {Value::floating(-0.1), "-0.1"},
      {Value::floating(1e20), "1e+20"},
      {Value::floating(std::nan("")), "NaN"},
      {Value::floating(-INFINITY), "-Infinity"},
      // Other kinds keep their debug text.
      {Value::null(), "Null"},
      {Value::list({Value::integer(1)}), "List([Int64(1)])"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_to_text(c.value), c.text) << c.value.debug();
}

}  // namespace
}  // namespace tessarn
