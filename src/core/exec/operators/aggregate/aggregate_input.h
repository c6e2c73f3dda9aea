#pragma once
// Feeding input rows to aggregate states, shared by the simple and the hash aggregate. Count reads
// no value and counts every row; every other aggregate reads its column and skips NULL and absent
// values (no column, a column beyond the input, a row beyond the column).

#include <cstdint>
#include <span>
#include <vector>

#include "core/exec/data_chunk.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"
#include "core/exec/operators/aggregate/aggregate_state.h"

namespace tessarn {

// Feeds the live rows of `chunk`. The i-th live row goes to the states of group `groups[i]`, that
// is states[groups[i] * aggregates.size() + a] for aggregate a; an empty `groups` sends every row
// to group 0. Works column by column; each state still sees its values in row order.
void feed_aggregates(const DataChunk& chunk, std::span<const AggregateExpr> aggregates,
                     std::span<const uint32_t> groups, std::span<AggregateState> states);

// One fresh state per aggregate, appended to `states`.
void append_fresh_states(std::span<const AggregateExpr> aggregates, std::vector<AggregateState>& states);

}  // namespace tessarn
