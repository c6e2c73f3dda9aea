/*
 * Feeds a chunk's live rows into aggregate states, one aggregate at a time, choosing a loop by
 * column kind. Typed columns are read through their spans and boxed values in place. Each row
 * reaches its group's state through one flat states array. A count needing no per-row reads adds
 * the whole chunk at once.
 */
#include "core/exec/operators/aggregate/aggregate_input.h"

#include <optional>

namespace tessarn {
namespace {

// Calls f(live ordinal, physical row) for each live row.
template <typename F>
void for_each_live(const DataChunk& chunk, F&& f) {
  size_t n = chunk.row_count();
  if (chunk.selection) {
    const std::vector<uint16_t>& sel = *chunk.selection;
    // With a selection, live ordinal i is physical row sel[i]; without one, the two are the same.
    for (size_t i = 0; i < n; ++i) f(i, static_cast<size_t>(sel[i]));
  } else {
    for (size_t i = 0; i < n; ++i) f(i, i);
  }
}

// Whether every live row of `chunk` lies within a column's first `len` rows.
bool covers_live_rows(const DataChunk& chunk, size_t len) {
  // Without a selection the live rows are 0 to count-1, so count <= len is enough. For example,
  // count 5 passes with len 5 and fails with len 4.
  if (!chunk.selection) return chunk.count <= len;
  for (uint16_t row : *chunk.selection)
    if (row >= len) return false;
  return true;
}

}  // namespace

void append_fresh_states(std::span<const AggregateExpr> aggregates, std::vector<AggregateState>& states) {
  for (const AggregateExpr& aggregate : aggregates)
    states.emplace_back(aggregate.function, aggregate.distinct, aggregate.fraction);
}

void feed_aggregates(const DataChunk& chunk, std::span<const AggregateExpr> aggregates,
                     std::span<const uint32_t> groups, std::span<AggregateState> states) {
  const size_t stride = aggregates.size();
  auto state_of = [&](size_t ordinal, size_t a) -> AggregateState& {
    // Group-major layout: with 3 aggregates, a row of group 2 feeding aggregate 1 uses
    // states[2*3+1], which is states[7].
    return states[(groups.empty() ? 0 : groups[ordinal]) * stride + a];
  };
  const auto live_rows = static_cast<int64_t>(chunk.row_count());
  for (size_t a = 0; a < stride; ++a) {
    const AggregateExpr& aggregate = aggregates[a];
    if (aggregate.function == AggregateFunction::Count) {
      // Count reads no column. Ungrouped, it adds the live row count in one step; grouped, it
      // increments each row's group state once.
      if (groups.empty()) {
        state_of(0, a).add_count(live_rows);
        continue;
      }
      for_each_live(chunk, [&](size_t i, size_t) { state_of(i, a).update_absent(); });
      continue;
    }
    if (!aggregate.column || *aggregate.column >= chunk.columns.size()) continue;  // absent everywhere
    const ValueVector& column = chunk.columns[*aggregate.column];
    const size_t len = column.len();
    // Only an ungrouped non-distinct value count qualifies, and every live row must fall inside
    // the column. Boxed columns go to the per-row loop, which checks each Value for NULL.
    if (groups.empty() && state_of(0, a).kind() == AggregateState::Kind::Count && !column.has_validity() &&
        column.kind() != VectorKind::Generic && column.kind() != VectorKind::String && covers_live_rows(chunk, len)) {
      // Counting a typed column without NULLs: every live row holds a value.
      state_of(0, a).add_count(live_rows);
      continue;
    }
    switch (column.kind()) {
      case VectorKind::Int64: {
        std::span<const int64_t> ints = column.ints();
        for_each_live(chunk, [&](size_t i, size_t row) {
          // A row past the column's length is absent and skipped, just like a NULL.
          if (row < len && !column.is_null(row)) state_of(i, a).update_int64(ints[row]);
        });
        break;
      }
      case VectorKind::Float64: {
        std::span<const double> floats = column.floats();
        for_each_live(chunk, [&](size_t i, size_t row) {
          if (row < len && !column.is_null(row)) state_of(i, a).update_float64(floats[row]);
        });
        break;
      }
      case VectorKind::NodeId:
      case VectorKind::EdgeId: {  // identifiers read back as Int64 values
        std::span<const uint64_t> ids = column.ids();
        for_each_live(chunk, [&](size_t i, size_t row) {
          if (row < len && !column.is_null(row)) state_of(i, a).update_int64(static_cast<int64_t>(ids[row]));
        });
        break;
      }
      case VectorKind::String:
      case VectorKind::Generic: {  // boxed values (a property's usual column): read in place
        std::span<const Value> values = column.values();
        for_each_live(chunk, [&](size_t i, size_t row) {
          // The bound is checked against the values span itself. Int64 and Float64 values take the
          // typed paths, and any other non-NULL value goes through update().
          if (row >= values.size() || column.is_null(row)) return;
          const Value& v = values[row];
          if (v.kind() == ValueKind::Int64) {
            state_of(i, a).update_int64(v.as_int64());
          } else if (v.kind() == ValueKind::Float64) {
            state_of(i, a).update_float64(v.as_float64());
          } else if (!v.is_null()) {
            state_of(i, a).update(v);
          }
        });
        break;
      }
      default:
        for_each_live(chunk, [&](size_t i, size_t row) {
          // Other kinds are read boxed; an empty optional or a NULL value counts as absent.
          std::optional<Value> v = column.get_value(row);
          if (v && !v->is_null()) state_of(i, a).update(*v);
        });
        break;
    }
  }
}

}  // namespace tessarn
