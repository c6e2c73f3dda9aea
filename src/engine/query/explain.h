#pragma once
// EXPLAIN for GQL: runs a query through translation, parameter substitution (when parameters are
// given), binding and filter push-down, and returns the resulting logical plan's debug text.
// Nothing is planned or executed, and the store is not consulted.

#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/query/parameters.h"

namespace tessarn {

Result<std::string> explain_query(std::string_view query, const ParamMap* params);

}  // namespace tessarn
