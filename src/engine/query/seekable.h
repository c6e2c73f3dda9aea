#pragma once
// Whether a node variable can be sought: read from the few nodes a filter conjunct names instead of
// from a scan. The translator starts a pattern at such a node, and filter placement keeps the
// conjunct directly above that node's scan, where the planner's seek_ids turns the pair into a
// seek. This decides from the plan alone (a parameter counts as a usable value; seek_ids looks at
// its value and falls back to the scan when it names no node), so one cached plan serves every
// value. Today: `id(v) = <integer or parameter>` and `id(v) IN <list or parameter>`. New seekable
// forms (an indexed property equality) belong here, so every user of the decision sees them.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/query/logical_plan.h"

namespace tessarn {

// Appends the AND-ed parts of `predicate` (walked with a stack, not recursion).
void split_conjuncts(const logical::LogicalExpression& predicate, std::vector<const logical::LogicalExpression*>& out);

// How many nodes a seek of `variable` by one of `conjuncts` reads at most: a literal list's length,
// 1 for one id or a parameter (unknown until run). Absent: no conjunct allows a seek.
std::optional<size_t> seek_width(std::span<const logical::LogicalExpression* const> conjuncts,
                                 std::string_view variable);

inline bool can_seek(std::span<const logical::LogicalExpression* const> conjuncts, std::string_view variable) {
  return seek_width(conjuncts, variable).has_value();
}

}  // namespace tessarn
