#pragma once
// Parameter substitution: replaces `$name` references in a logical plan by the values supplied with
// the query, in place. Parameters inside EXISTS / COUNT blocks are left as they are. SKIP and LIMIT
// counts given as parameters are resolved here too and must be non-negative integers.

#include <string>

#include "absl/container/flat_hash_map.h"
#include "common/result.h"
#include "common/value.h"
#include "engine/query/logical_plan.h"

namespace tessarn {

// Parameter name (without "$") to value.
using ParamMap = absl::flat_hash_map<std::string, Value>;

Status substitute_in_operator(logical::LogicalOperator& plan, const ParamMap& params);
Status substitute_in_expression(logical::LogicalExpression& expression, const ParamMap& params);

}  // namespace tessarn
