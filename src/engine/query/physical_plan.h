#pragma once
// The result of planning one logical operator: the root of a physical operator tree and, beside
// it, the name and kind of every output column. Names may repeat; a look-up by name takes the
// first column with that name. Kinds are tracked so that node and edge columns stay node and edge
// columns through every operator above them (an edge returned by a query is reported as an edge).

#include <string>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"

namespace tessarn {

struct PhysicalPlan {
  std::vector<std::string> columns;
  std::vector<LogicalType> types;  // one per column: Node, Edge, or the declared value type
  OperatorPtr root;
};

}  // namespace tessarn
