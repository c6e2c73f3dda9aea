#pragma once
// The engine's answer to one query: column names, one declared type per column, and every row
// fully materialised. Node and edge columns hold identifiers as Int64 values; a NULL cell is
// Value::Null.

#include <string>
#include <vector>

#include "common/logical_type.h"
#include "common/value.h"

namespace tessarn {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<LogicalType> column_types;
  std::vector<std::vector<Value>> rows;
};

}  // namespace tessarn
