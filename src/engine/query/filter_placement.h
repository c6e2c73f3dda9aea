#pragma once
// Moves each filter up to where its variables are bound. A pattern property or WHERE condition
// that names a variable of another pattern (`MATCH (a), (b {x: a.y})`) is built above the scan of
// `b`, where `a` does not exist yet and every row would be rejected; it belongs above the join
// that binds both. Filters whose variables are bound below them stay where they are.

#include "engine/query/logical_plan.h"
#include "engine/query/statistics.h"

namespace tessarn {

// With `statistics`, a filter the planner would seek through an index stays right above its scan,
// as one seeking by id does.
logical::LogicalOperator place_filters(logical::LogicalOperator plan, const PlanStatistics* statistics = nullptr);

}  // namespace tessarn
