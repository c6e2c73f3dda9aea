#pragma once
// Name look-ups over a physical plan's output columns (linear: column lists are short).

#include <optional>
#include <string_view>

#include "engine/query/operator_factory.h"
#include "engine/query/physical_plan.h"

namespace tessarn {

inline std::optional<size_t> first_column(const PhysicalPlan& plan, std::string_view name) {
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    if (plan.columns[i] == name) return i;
  }
  return std::nullopt;
}

// The position a name maps to in a name -> column table, where a repeated name's last column wins.
inline std::optional<size_t> last_column(const PhysicalPlan& plan, std::string_view name) {
  for (size_t i = plan.columns.size(); i-- > 0;) {
    if (plan.columns[i] == name) return i;
  }
  return std::nullopt;
}

inline build::VariableColumns variable_columns(const PhysicalPlan& plan) {
  build::VariableColumns out;
  for (size_t i = 0; i < plan.columns.size(); ++i) out.insert_or_assign(plan.columns[i], i);
  return out;
}

}  // namespace tessarn
