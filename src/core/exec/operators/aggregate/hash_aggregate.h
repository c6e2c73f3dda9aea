#pragma once
// HashAggregateOperator: groups its input by the values of some columns and emits one row per
// group: the key parts first (in grouping-column order), then one value per aggregate. Consumes the
// child completely on the first next(), then emits the groups in chunks of at most 2048 rows, in
// the order the groups first appeared. Without grouping columns an empty input still yields one row
// of empty aggregates; with grouping columns it yields no row.
//
// Groups are found with one hash probe per row. A single grouping column whose value is a scalar
// (NULL, boolean, integer, identifier, float) is looked up in a table keyed by the part itself, so
// the common case builds no GroupKey and allocates nothing per row; the other keys are assembled in
// one reused GroupKey and copied only when they open a new group.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"
#include "core/exec/operators/aggregate/aggregate_state.h"
#include "core/exec/operators/aggregate/group_key.h"

namespace tessarn {

class HashAggregateOperator : public Operator {
 public:
  // `output_types`: one per grouping column, then one per aggregate.
  HashAggregateOperator(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateExpr> aggregates,
                        std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "HashAggregate"; }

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
  // The group of a bare integer key, opening it when new.
  uint32_t int_group(int64_t value) {
    if (static_cast<uint64_t>(value) < small_int_groups_.size()) {
      if (uint32_t slot = small_int_groups_[static_cast<size_t>(value)]) return slot - 1;
    }
    return new_or_large_int_group(value);
  }
  uint32_t new_or_large_int_group(int64_t value);
  DataChunk emit(size_t first, size_t end);

  OperatorPtr child_;
  std::vector<size_t> group_columns_;
  std::vector<AggregateExpr> aggregates_;
  std::vector<LogicalType> output_types_;

  // A single grouping column: Int64 parts by their bits, the other scalar parts by kind and bits.
  absl::flat_hash_map<uint64_t, uint32_t> int_groups_;
  // Groups of the integers 0 .. kSmallInts-1 (group index + 1; 0: none yet): small keys such as an
  // age or a category code skip hashing.
  static constexpr uint64_t kSmallInts = 4096;
  std::vector<uint32_t> small_int_groups_;
  absl::flat_hash_map<ScalarPart, uint32_t> scalar_groups_;
  absl::flat_hash_map<GroupKey, uint32_t> groups_;           // every other key
  std::vector<GroupKey> group_keys_;       // by group index, in order of first appearance
  std::vector<AggregateState> states_;     // aggregates_.size() per group, by group index
  std::vector<uint32_t> row_groups_;       // group of each live row of the current chunk
  GroupKey scratch_;                       // reused to look up multi-part keys

  bool aggregated_ = false;
  bool ended_ = false;
  size_t next_group_ = 0;  // next group to emit
};

}  // namespace tessarn
