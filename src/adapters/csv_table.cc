/*
 * Parses CSV text into typed columns. One scan splits records into fields viewed in the text, or
 * in an unescaped copy when a quoted field held doubled quotes; the first non-blank record names
 * the columns, and every later one must match its width. Each column then takes the narrowest of
 * Int, Float, Bool and String that all its present fields read as. read_csv loads a whole file and
 * hands it to parse_csv.
 */
#include "adapters/csv_table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/utf8.h"

namespace tessarn::adapters {
namespace {

struct Field {
  std::string_view text;
  bool quoted = false;
};

Error malformed(uint64_t line, const std::string& why) {
  return Error::invalid_value("CSV line " + std::to_string(line) + ": " + why);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Setting bit 0x20 on both sides folds ASCII upper case to lower, so "TRUE" matches
           // "true".
           return (x | 0x20) == (y | 0x20);
         });
}

bool read_int(std::string_view s, int64_t& out) {
  const char* begin = s.data();
  if (!s.empty() && s.front() == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), out);
  // A leading '+' is skipped by hand because from_chars takes none; the text must be fully
  // consumed and non-empty, so "+42" reads 42 while "", "+" and "4x" fail.
  return ec == std::errc() && end == s.data() + s.size() && begin != s.data() + s.size();
}

bool read_float(std::string_view s, double& out) {
  const char* begin = s.data();
  if (!s.empty() && s.front() == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && begin != s.data() + s.size();
}

enum class ColumnType { Int, Float, Bool, String };

// The narrowest type every present field of the column reads as.
ColumnType type_of(const std::vector<Field>& fields) {
  bool ints = true, floats = true, bools = true;
  for (const Field& f : fields) {
    if (f.text.empty() && !f.quoted) continue;
    int64_t i;
    double d;
    if (ints && !read_int(f.text, i)) ints = false;
    // Floats are tried only once ints fail, since an integer text also reads as a float. Example:
    // "1", "2.5", "" give Float; a column of only missing fields stays Int.
    if (!ints && floats && !read_float(f.text, d)) floats = false;
    if (bools && !equals_ignoring_case(f.text, "true") && !equals_ignoring_case(f.text, "false")) bools = false;
    if (!ints && !floats && !bools) return ColumnType::String;
  }
  return ints ? ColumnType::Int : floats ? ColumnType::Float : bools ? ColumnType::Bool : ColumnType::String;
}

}  // namespace

Result<CsvTable> parse_csv(std::string_view text, char separator) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  // Field views point into these strings, so they must not move as more are added; a deque's
  // emplace_back keeps existing elements in place.
  std::deque<std::string> unescaped;  // quoted fields that held "" (stable addresses)
  std::vector<std::vector<Field>> columns;
  std::vector<std::string> names;
  std::vector<Field> record;
  uint64_t line = 1;
  size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    record.clear();
    const uint64_t record_line = line;
    // One record: fields up to an unquoted line break or the end of the text.
    while (true) {
      Field field;
      if (pos < text.size() && text[pos] == '"') {
        field.quoted = true;
        size_t start = ++pos;
        std::string* copy = nullptr;
        while (true) {
          size_t quote = text.find('"', pos);
          if (quote == std::string_view::npos) return malformed(record_line, "a quoted field is not closed");
          // Line breaks inside a quoted field still advance the line count used in later messages.
          line += std::count(text.begin() + pos, text.begin() + quote, '\n');
          if (quote + 1 < text.size() && text[quote + 1] == '"') {
            // A doubled quote keeps one quote: the copy takes the text up to and including the
            // first quote, and reading resumes after the second. Example: "a""b" becomes a"b.
            if (!copy) copy = &unescaped.emplace_back(text.substr(start, quote + 1 - start));
            else copy->append(text.substr(pos, quote + 1 - pos));
            pos = quote + 2;
            continue;
          }
          if (copy) copy->append(text.substr(pos, quote - pos));
          field.text = copy ? std::string_view(*copy) : text.substr(start, quote - start);
          pos = quote + 1;
          break;
        }
        // After a closing quote only a separator, a line break or the end may follow.
        if (pos < text.size() && text[pos] != separator && text[pos] != '\n' && text[pos] != '\r')
          return malformed(line, "text follows a closing quote");
      } else {
        size_t end = pos;
        while (end < text.size() && text[end] != separator && text[end] != '\n' && text[end] != '\r') {
          if (text[end] == '"') return malformed(line, "a quote inside an unquoted field");
          ++end;
        }
        field.text = text.substr(pos, end - pos);
        pos = end;
      }
      if (!valid_utf8(field.text)) return malformed(line, "text that is not UTF-8");
      record.push_back(field);
      // A separator always starts another field, so "a,b," ends with an empty third field.
      if (pos < text.size() && text[pos] == separator) {
        ++pos;
        continue;
      }
      break;  // a line break or the end
    }
    // \r\n, a lone \r or a lone \n each end one record.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    ++line;
    // A blank line (one empty unquoted field) is skipped.
    if (record.size() == 1 && record[0].text.empty() && !record[0].quoted) continue;
    if (header) {
      header = false;
      for (const Field& f : record) {
        // A quoted empty name is rejected too; duplicates are compared byte for byte.
        if (f.text.empty()) return malformed(record_line, "an empty column name in the header");
        if (std::find(names.begin(), names.end(), f.text) != names.end())
          return malformed(record_line, "the column name '" + std::string(f.text) + "' appears twice");
        names.emplace_back(f.text);
      }
      columns.resize(names.size());
      continue;
    }
    if (record.size() != names.size())
      return malformed(record_line, "has " + std::to_string(record.size()) + " fields where the header has " +
                                        std::to_string(names.size()));
    for (size_t c = 0; c < record.size(); ++c) columns[c].push_back(record[c]);
  }
  // Reached when the text is empty or holds only blank lines.
  if (header) return Error::invalid_value("CSV file has no header row");

  CsvTable table;
  // Every data record matched the header width, so all columns have the same length.
  table.rows = columns.empty() ? 0 : columns.front().size();
  for (size_t c = 0; c < names.size(); ++c) {
    const std::vector<Field>& fields = columns[c];
    ColumnType type = type_of(fields);
    ImportColumn column{names[c], std::vector<Value>(fields.size())};
    for (size_t row = 0; row < fields.size(); ++row) {
      const Field& f = fields[row];
      // A missing field keeps its default Value; a quoted empty field makes its column String,
      // since it reads as no other type.
      if (f.text.empty() && !f.quoted) continue;
      switch (type) {
        case ColumnType::Int: {
          int64_t i = 0;
          // The result is ignored because type_of already read every present field of this column
          // as this type.
          read_int(f.text, i);
          column.values[row] = Value::integer(i);
          break;
        }
        case ColumnType::Float: {
          double d = 0;
          read_float(f.text, d);
          column.values[row] = Value::floating(d);
          break;
        }
        case ColumnType::Bool:
          column.values[row] = Value::boolean(equals_ignoring_case(f.text, "true"));
          break;
        case ColumnType::String:
          column.values[row] = Value::string(f.text);
          break;
      }
    }
    table.columns.push_back(std::move(column));
  }
  return table;
}

Result<CsvTable> read_csv(const std::string& path, char separator) {
  std::ifstream in(path, std::ios::binary);
  // Falls back to ENOENT when the failed open left errno at 0; binary mode leaves \r for the
  // parser to handle.
  if (!in) return Error::io(std::error_code(errno ? errno : ENOENT, std::generic_category()), path);
  std::ostringstream contents;
  contents << in.rdbuf();
  // A read failure after a successful open is reported as EIO.
  if (in.bad()) return Error::io(std::error_code(EIO, std::generic_category()), path);
  std::string text = std::move(contents).str();
  return parse_csv(text, separator);
}

}  // namespace tessarn::adapters
