/*
 * Tests parsing of CSV text into typed columns: type inference per column, quoting, skipped blank
 * lines, error messages that name the line, header-only input and separators other than a comma.
 */
#include "adapters/csv_table.h"

#include <gtest/gtest.h>

namespace tessarn::adapters {
namespace {

TEST(CsvTableTest, ColumnsTakeTheNarrowestTypeEveryFieldReadsAs) {
  auto table = parse_csv(
      "\xEF\xBB\xBFi,f,b,s,q\r\n"
      "1,1,true,x,\"a,b\"\r\n"
      "+2,2.5,FALSE,3,\"say \"\"hi\"\"\"\r\n"
      ",,,,\"\"\r\n"
      "\r\n"
      "-3,-inf,True,y,\"two\nlines\"",
      ',');
  ASSERT_TRUE(table.ok()) << table.error().render();
  // Four data rows remain because the blank line is skipped, and the quoted field spanning two
  // lines still counts as a single row.
  ASSERT_EQ(table->rows, 4u);
  ASSERT_EQ(table->columns.size(), 5u);
  const auto& c = table->columns;
  EXPECT_EQ(c[0].key, "i");
  EXPECT_EQ(c[0].values[1], Value::integer(2));
  // An empty unquoted field is a missing value (null) and does not force the column to strings.
  EXPECT_TRUE(c[0].values[2].is_null());
  EXPECT_EQ(c[0].values[3], Value::integer(-3));
  // The column also holds 2.5 and -inf, so the field 1 is read as a float, not an integer.
  EXPECT_EQ(c[1].values[0], Value::floating(1.0));
  EXPECT_EQ(c[1].values[3].as_float64(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(c[2].values[1], Value::boolean(false));
  EXPECT_EQ(c[2].values[3], Value::boolean(true));
  EXPECT_EQ(c[3].values[1], Value::string("3"));  // one non-number makes the column strings
  EXPECT_EQ(c[4].values[0], Value::string("a,b"));
  EXPECT_EQ(c[4].values[1], Value::string("say \"hi\""));
  EXPECT_EQ(c[4].values[2], Value::string(""));  // quoted empty: a value, not a missing one
  EXPECT_EQ(c[4].values[3], Value::string("two\nlines"));
}

TEST(CsvTableTest, MalformedFilesNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{"a,b\n1\n", "CSV line 2: has 1 fields where the header has 2"},
           Case{"a\n\"x\n\n", "CSV line 2: a quoted field is not closed"},
           Case{"a\n\"x\"y\n", "CSV line 2: text follows a closing quote"},
           Case{"a\nx\"y\n", "CSV line 2: a quote inside an unquoted field"},
           Case{"a,,b\n", "CSV line 1: an empty column name"},
           Case{"a,a\n", "CSV line 1: the column name 'a' appears twice"},
           Case{"a\n\xff\n", "CSV line 2: text that is not UTF-8"},
           Case{"", "no header row"},
           Case{"a\n\"multi\nline\"\n1,2\n", "CSV line 4: has 2 fields"},
       }) {
    auto table = parse_csv(c.text, ',');
    ASSERT_FALSE(table.ok()) << c.text;
    // Messages are matched by substring, so the real message may carry more text around it.
    EXPECT_NE(table.error().render().find(c.message), std::string::npos) << table.error().render();
  }
}

TEST(CsvTableTest, HeaderOnlyAndOtherSeparators) {
  auto empty = parse_csv("a;b\n", ';');
  // A file with only a header still yields its columns, each with zero values.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->rows, 0u);
  EXPECT_EQ(empty->columns.size(), 2u);
  auto tabs = parse_csv("a\tb\n1\tx,y\n", '\t');
  ASSERT_TRUE(tabs.ok());
  EXPECT_EQ(tabs->columns[1].values[0], Value::string("x,y"));
  EXPECT_FALSE(read_csv("/nonexistent/file.csv", ',').ok());
}

}  // namespace
}  // namespace tessarn::adapters
