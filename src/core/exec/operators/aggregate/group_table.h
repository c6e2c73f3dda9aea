#pragma once
// GroupTable: the groups of a hash aggregation and their aggregate states, in the order the groups
// first appeared. Fed chunk by chunk; a later table (of the rows that follow) folds into an
// earlier one, which is how the partial tables of parallel morsels are combined in morsel order.
//
// Groups are found with one hash probe per row. A single grouping column whose value is a scalar
// (NULL, boolean, integer, identifier, float) is looked up in a table keyed by the part itself, so
// the common case builds no GroupKey and allocates nothing per row; the other keys are assembled in
// one reused GroupKey and copied only when they open a new group. Without grouping columns the
// table holds exactly one group from the start.

#include <cstdint>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/logical_type.h"
#include "core/exec/data_chunk.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"
#include "core/exec/operators/aggregate/aggregate_state.h"
#include "core/exec/operators/aggregate/group_key.h"

namespace tessarn {

class GroupTable {
 public:
  // Both spans must outlive the table.
  GroupTable(std::span<const size_t> group_columns, std::span<const AggregateExpr> aggregates);

  GroupTable(GroupTable&&) noexcept = default;
  GroupTable& operator=(GroupTable&&) noexcept = default;

  // Folds the live rows of `chunk` into their groups.
  void add(const DataChunk& chunk);
  // Folds `later`, the table of the rows that follow this table's, into this one: its groups in
  // their order, each state through AggregateState::merge.
  void merge(GroupTable&& later);

  size_t size() const { return group_keys_.size(); }
  // Forgets every group (back to one fresh group without grouping columns), keeping the memory
  // for the next morsel.
  void clear();
  // The next groups from `next` on (at most a chunk's worth; `next` moves past them) as rows: the
  // key parts, then one value per aggregate; `output_types` has one entry per grouping column,
  // then one per aggregate.
  DataChunk emit_next(size_t& next, std::span<const LogicalType> output_types) const;

 private:
  struct ScalarPart {
    uint64_t bits;
    uint8_t kind;
    friend bool operator==(const ScalarPart&, const ScalarPart&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const ScalarPart& p) {
      return H::combine(std::move(h), p.kind, p.bits);
    }
  };

  void assign_groups(const DataChunk& chunk);
  uint32_t open_group(const GroupKey& key);
  // The group of a key, opening it when new; routed exactly as assign_groups routes rows.
  uint32_t group_of(const GroupKey& key);
  // The group of a bare integer key, opening it when new.
  uint32_t int_group(int64_t value) {
    if (static_cast<uint64_t>(value) < small_int_groups_.size()) {
      if (uint32_t slot = small_int_groups_[static_cast<size_t>(value)]) return slot - 1;
    }
    return new_or_large_int_group(value);
  }
  uint32_t new_or_large_int_group(int64_t value);
  uint32_t scalar_group(const GroupKeyPart& part);
  // The group of a key kept whole (several parts, or text), opening it with a copy when new.
  uint32_t keyed_group(const GroupKey& key);

  std::span<const size_t> group_columns_;
  std::span<const AggregateExpr> aggregates_;

  // A single grouping column: Int64 parts by their bits, the other scalar parts by kind and bits.
  absl::flat_hash_map<uint64_t, uint32_t> int_groups_;
  // Groups of the integers 0 .. kSmallInts-1 (group index + 1; 0: none yet): small keys such as an
  // age or a category code skip hashing.
  static constexpr uint64_t kSmallInts = 4096;
  std::vector<uint32_t> small_int_groups_;
  absl::flat_hash_map<ScalarPart, uint32_t> scalar_groups_;
  absl::flat_hash_map<GroupKey, uint32_t> groups_;  // every other key
  std::vector<GroupKey> group_keys_;                // by group index, in order of first appearance
  std::vector<AggregateState> states_;              // aggregates_.size() per group, by group index
  std::vector<uint32_t> row_groups_;                // group of each live row of the current chunk
  GroupKey scratch_;                                // reused to look up multi-part keys
};

}  // namespace tessarn
