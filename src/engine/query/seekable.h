#pragma once
// Whether a node variable can be sought: read from the few nodes a filter conjunct names instead of
// from a scan. The translator starts a pattern at such a node, and filter placement keeps the
// conjunct directly above that node's scan, where the planner's seek_ids turns the pair into a
// seek. This decides from the plan alone (a parameter counts as a usable value; seek_ids looks at
// its value and falls back to the scan when it names no node), so one cached plan serves every
// value. The forms: `id(v) = <integer or parameter>` and `id(v) IN <list or parameter>`; given the
// store's statistics, also `v.key = <constant or parameter>` and `v.key IN <list or parameter>`
// where v carries a label (`label`, or a hasLabel conjunct) with an index on key.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "engine/query/logical_plan.h"
#include "engine/query/statistics.h"

namespace tessarn {

// Appends the AND-ed parts of `predicate` (walked with a stack, not recursion).
void split_conjuncts(const logical::LogicalExpression& predicate, std::vector<const logical::LogicalExpression*>& out);

// How many nodes a seek of `variable` by one of `conjuncts` reads at most: a literal list's length,
// 1 for one id or a parameter (unknown until run). Absent: no conjunct allows a seek.
std::optional<size_t> seek_width(std::span<const logical::LogicalExpression* const> conjuncts,
                                 std::string_view variable, const PlanStatistics* statistics = nullptr,
                                 std::optional<std::string_view> label = std::nullopt);

inline bool can_seek(std::span<const logical::LogicalExpression* const> conjuncts, std::string_view variable,
                     const PlanStatistics* statistics = nullptr) {
  return seek_width(conjuncts, variable, statistics).has_value();
}

// The (label, key) of the index a seek of `variable` would use (none: an id seek or no seek).
std::optional<std::pair<std::string, std::string>> seek_index(
    std::span<const logical::LogicalExpression* const> conjuncts, std::string_view variable,
    const PlanStatistics& statistics, std::optional<std::string_view> label = std::nullopt);

}  // namespace tessarn
