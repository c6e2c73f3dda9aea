#pragma once
// EXPLAIN for GQL: runs a query through translation, parameter substitution (when parameters are
// given), binding, filter push-down and placement, and returns the resulting logical plan's debug
// text. With statistics, patterns start where the query processor would start them, and the text
// ends with the estimated rows of every scan, seek and expansion, in the order they run:
//
//   Estimated rows:
//     NodeSeek (a) by id: ~1
//     Expand (a)-[:KNOWS]->(b): ~5
//     ExpandInto (b)-[:KNOWS]->(a): ~0.0001
//
// A block run per row (OPTIONAL MATCH from bound variables, EXISTS) follows under its own heading,
// its estimates per outer row. Nothing is planned or executed.

#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/query/parameters.h"
#include "engine/query/statistics.h"

namespace tessarn {

Result<std::string> explain_query(std::string_view query, const ParamMap* params,
                                  const PlanStatistics* statistics = nullptr);

}  // namespace tessarn
