#pragma once
// Reading a CSV file with a header row into typed columns for a bulk import. Fields are separated
// by one character and records by a line break (LF or CRLF); a field in double quotes may hold
// separators, line breaks and "" for a quote. Each column gets one type: integers when every
// non-empty field reads as a 64-bit integer, else floats when every one reads as a number, else
// booleans when every one is true or false (any case), else strings. An empty unquoted field is a
// missing value; a quoted empty field is the empty string.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/bulk_import.h"

namespace tessarn::adapters {

struct CsvTable {
  uint64_t rows = 0;
  std::vector<ImportColumn> columns;  // in header order
};

// InvalidValue for a malformed file (an unterminated quote, a row whose field count differs from
// the header's, an empty or repeated column name, text that is not UTF-8), naming the line.
Result<CsvTable> parse_csv(std::string_view text, char separator);
// parse_csv of the file's contents; an I/O error when it cannot be read.
Result<CsvTable> read_csv(const std::string& path, char separator);

}  // namespace tessarn::adapters
