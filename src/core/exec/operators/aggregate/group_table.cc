/*
 * Maps each live row of a chunk to a dense group index and keeps per-group aggregate states in one
 * flat vector, with aggregates_.size() entries per group. assign_groups fills row_groups_, which
 * add hands to feed_aggregates along with states_; open_group appends a key and its fresh states
 * together, so both vectors stay index-aligned. Single-column integer keys go through int_group,
 * other scalars through scalar_groups_, and every other key through groups_. merge and emit_next
 * use the same index order, which is the order of first appearance.
 */
#include "core/exec/operators/aggregate/group_table.h"

#include <algorithm>

#include "core/exec/operators/aggregate/aggregate_input.h"

namespace tessarn {

GroupTable::GroupTable(std::span<const size_t> group_columns, std::span<const AggregateExpr> aggregates)
    : group_columns_(group_columns), aggregates_(aggregates) {
  // Without grouping columns, group 0 exists from the start, so merge can target index 0 and an
  // empty input still emits one row.
  if (group_columns_.empty()) open_group(GroupKey{});
}

uint32_t GroupTable::open_group(const GroupKey& key) {
  auto index = static_cast<uint32_t>(group_keys_.size());
  group_keys_.push_back(key);
  append_fresh_states(aggregates_, states_);
  return index;
}

uint32_t GroupTable::new_or_large_int_group(int64_t value) {
  if (static_cast<uint64_t>(value) < kSmallInts) {
    if (small_int_groups_.empty()) small_int_groups_.assign(kSmallInts, 0);
    uint32_t& slot = small_int_groups_[static_cast<size_t>(value)];
    // Slots hold index + 1 so that 0 means no group yet: value 7 opening group 3 stores 4, and
    // later lookups return 4 - 1 = 3.
    if (slot == 0) slot = open_group(GroupKey{{GroupKeyPart::from_value(Value::integer(value))}}) + 1;
    return slot - 1;
  }
  // Negative values cast to huge unsigned numbers, so they land here along with values of
  // kSmallInts and up, keyed by their bits.
  auto [it, inserted] = int_groups_.try_emplace(static_cast<uint64_t>(value), 0);
  if (inserted) it->second = open_group(GroupKey{{GroupKeyPart::from_value(Value::integer(value))}});
  return it->second;
}

uint32_t GroupTable::scalar_group(const GroupKeyPart& part) {
  // The kind is part of the key because kinds can share bits: Bool true and a Float64 whose bit
  // pattern is 1 would otherwise collide.
  ScalarPart key{part.bits(), static_cast<uint8_t>(part.kind())};
  auto it = scalar_groups_.find(key);
  if (it == scalar_groups_.end()) it = scalar_groups_.emplace(key, open_group(GroupKey{{part}})).first;
  return it->second;
}

uint32_t GroupTable::group_of(const GroupKey& key) {
  if (group_columns_.size() == 1) {
    const GroupKeyPart& part = key.parts[0];
    // merge must route each key into the same map that assign_groups used for it; otherwise one
    // value could open two groups.
    if (part.kind() == GroupKeyPart::Kind::Int64) return int_group(static_cast<int64_t>(part.bits()));
    if (part.is_scalar()) return scalar_group(part);
  }
  return keyed_group(key);
}

uint32_t GroupTable::keyed_group(const GroupKey& key) {
  auto it = groups_.find(key);
  if (it == groups_.end()) it = groups_.emplace(key, open_group(key)).first;
  return it->second;
}

void GroupTable::assign_groups(const DataChunk& chunk) {
  row_groups_.clear();
  const size_t width = group_columns_.size();
  if (width == 1) {
    const size_t c = group_columns_[0];
    const ValueVector* column = c < chunk.columns.size() ? &chunk.columns[c] : nullptr;
    // The bare-value path needs no validity mask and at least chunk.count stored values, so every
    // row index it reads is in range.
    if (column && !column->has_validity() && column->len() >= chunk.count &&
        (column->kind() == VectorKind::Int64 || column->kind() == VectorKind::NodeId ||
         column->kind() == VectorKind::EdgeId)) {
      // Integers and identifiers without NULLs: the key is the bare value.
      if (column->kind() == VectorKind::Int64) {
        std::span<const int64_t> ints = column->ints();
        chunk.for_each_selected([&](size_t row) { row_groups_.push_back(int_group(ints[row])); });
      } else {
        std::span<const uint64_t> ids = column->ids();
        chunk.for_each_selected(
            [&](size_t row) { row_groups_.push_back(int_group(static_cast<int64_t>(ids[row]))); });
      }
      return;
    }
    // A computed key column (Generic) mostly holds integers: those take the bare-value path too.
    const bool boxed = column && column->kind() == VectorKind::Generic;
    std::span<const Value> values = boxed ? column->values() : std::span<const Value>();
    // Only without a selection, since this loop reads rows 0 to count-1 directly.
    if (boxed && !chunk.selection && !column->has_validity() && chunk.count <= values.size()) {
      // The common computed key (a property) without NULL flags: a plain loop over the values.
      size_t row = 0;
      for (; row < chunk.count && values[row].kind() == ValueKind::Int64; ++row)
        row_groups_.push_back(int_group(values[row].as_int64()));
      if (row == chunk.count) return;
      // Groups opened by the integer prefix stay; rerunning those rows in the same order finds
      // them again, so first-appearance order is unchanged.
      row_groups_.clear();  // another kind: the general loop below starts over
    }
    chunk.for_each_selected([&](size_t row) {
      // The is_null check keeps a NULL-flagged slot that still holds an integer out of that
      // integer's group.
      if (boxed && row < values.size() && values[row].kind() == ValueKind::Int64 && !column->is_null(row)) {
        row_groups_.push_back(int_group(values[row].as_int64()));
        return;
      }
      GroupKeyPart part = column ? GroupKeyPart::from_cell(*column, row) : GroupKeyPart();
      if (part.kind() == GroupKeyPart::Kind::Int64) {
        row_groups_.push_back(int_group(static_cast<int64_t>(part.bits())));
        return;
      }
      if (part.is_scalar()) {
        row_groups_.push_back(scalar_group(part));
        return;
      }
      // A Text part is looked up through scratch_, so only a newly opened group copies the key.
      scratch_.parts.resize(1);
      scratch_.parts[0] = std::move(part);
      row_groups_.push_back(keyed_group(scratch_));
    });
    return;
  }
  scratch_.parts.resize(width);
  chunk.for_each_selected([&](size_t row) {
    for (size_t k = 0; k < width; ++k) {
      const size_t c = group_columns_[k];
      scratch_.parts[k] = c < chunk.columns.size() ? GroupKeyPart::from_cell(chunk.columns[c], row) : GroupKeyPart();
    }
    row_groups_.push_back(keyed_group(scratch_));
  });
}

void GroupTable::clear() {
  // Only the slots of opened small-integer groups are zeroed, so clearing costs the number of
  // groups rather than kSmallInts; the array stays allocated.
  if (!small_int_groups_.empty()) {
    for (const GroupKey& key : group_keys_) {
      if (key.parts.size() != 1 || key.parts[0].kind() != GroupKeyPart::Kind::Int64) continue;
      if (key.parts[0].bits() < kSmallInts) small_int_groups_[key.parts[0].bits()] = 0;
    }
  }
  int_groups_.clear();
  scalar_groups_.clear();
  groups_.clear();
  group_keys_.clear();
  states_.clear();
  if (group_columns_.empty()) open_group(GroupKey{});
}

void GroupTable::add(const DataChunk& chunk) {
  if (group_columns_.empty()) {
    feed_aggregates(chunk, aggregates_, {}, states_);
    return;
  }
  assign_groups(chunk);
  feed_aggregates(chunk, aggregates_, row_groups_, states_);
}

void GroupTable::merge(GroupTable&& later) {
  const size_t stride = aggregates_.size();
  for (size_t g = 0; g < later.group_keys_.size(); ++g) {
    const uint32_t into = group_columns_.empty() ? 0 : group_of(later.group_keys_[g]);
    // States are laid out group-major: with 3 aggregates, aggregate 1 of group 2 sits at 2 * 3 + 1
    // = 7. Groups new to this table are appended in later's order.
    for (size_t a = 0; a < stride; ++a) states_[into * stride + a].merge(std::move(later.states_[g * stride + a]));
  }
}

DataChunk GroupTable::emit_next(size_t& next, std::span<const LogicalType> output_types) const {
  const size_t first = next;
  // For example, with 5 groups and next at 0, end is 5 and next becomes 5, so the following call
  // sees next >= size.
  const size_t end = std::min(group_keys_.size(), first + kChunkCapacity);
  next = end;
  DataChunk out = DataChunk::with_capacity(output_types, end - first);
  const size_t width = group_columns_.size();
  const size_t stride = aggregates_.size();
  for (size_t g = first; g < end; ++g) {
    for (size_t c = 0; c < out.columns.size(); ++c) {
      // Columns without a key part or an aggregate get NULL so every column keeps `count` rows.
      if (c < width) {
        out.columns[c].push_value(group_keys_[g].parts[c].to_value());
      } else if (c - width < stride) {
        out.columns[c].push_value(states_[g * stride + (c - width)].finalize());
      } else {
        out.columns[c].push_null();
      }
    }
  }
  out.count = end - first;
  out.capacity = kChunkCapacity;  // the standard output size; only the rows present were reserved
  return out;
}

}  // namespace tessarn
