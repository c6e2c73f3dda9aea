#pragma once
// Moves each filter up to where its variables are bound. A pattern property or WHERE condition
// that names a variable of another pattern (`MATCH (a), (b {x: a.y})`) is built above the scan of
// `b`, where `a` does not exist yet and every row would be rejected; it belongs above the join
// that binds both. Filters whose variables are bound below them stay where they are.

#include "engine/query/logical_plan.h"

namespace tessarn {

logical::LogicalOperator place_filters(logical::LogicalOperator plan);

}  // namespace tessarn
