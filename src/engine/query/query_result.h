#pragma once
// The engine's answer to one query: column names, one declared type per column, and every row
// fully materialised. Node and edge columns hold identifiers as Int64 values; a NULL cell is
// Value::Null. When asked for, the nodes and edges those columns name are read back at the query's
// snapshot, each once, in order of first appearance.

#include <string>
#include <vector>

#include "common/logical_type.h"
#include "common/value.h"
#include "core/store/graph_views.h"

namespace tessarn {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<LogicalType> column_types;
  std::vector<std::vector<Value>> rows;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

}  // namespace tessarn
