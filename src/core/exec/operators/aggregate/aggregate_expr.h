#pragma once
// What an aggregate operator computes: the execution engine's own aggregate functions (the planner
// maps the query's functions onto them) and one aggregate of an operator.

#include <cstdint>
#include <optional>
#include <string>

namespace tessarn {

// Count reads no value (it counts rows); CountNonNull counts the non-NULL values of its column.
enum class AggregateFunction : uint8_t {
  Count,
  CountNonNull,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  PercentileCont,
  PercentileDisc,
  StDev,
  StDevP,
};

struct AggregateExpr {
  AggregateFunction function = AggregateFunction::Count;
  std::optional<size_t> column;  // input column of the aggregated value
  bool distinct = false;         // only values not seen before (ignored by Min and Max)
  std::optional<std::string> alias;  // output name chosen by the planner; unused by the operators
  double fraction = 0.0;             // the percentile functions' point in [0, 1]
};

}  // namespace tessarn
