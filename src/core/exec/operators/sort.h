#pragma once
// ORDER BY: buffers its whole input, sorts references to the buffered rows (never the rows
// themselves) with a stable sort, and emits the rows in order in chunks of kChunkCapacity rows.
// Rows whose keys are all equal keep their input order. Under a LIMIT the operator may be told to
// `keep` only the first rows of that order: it then selects them instead of sorting everything,
// and whenever its buffer has grown well past `keep` rows it cuts the buffer down to the best
// `keep` (copied into one chunk, in order), so it holds O(keep) rows whatever the input size.
// After a cut the worst kept row's first key is a bar: a later row whose first key is a number
// that sorts strictly after it cannot reach the first `keep` rows and is not buffered at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"
#include "core/exec/operators/column_gather.h"
#include "core/exec/operators/sort_key_column.h"

namespace tessarn {

class SortOperator : public Operator {
 public:
  static constexpr size_t kKeepAll = ~size_t{0};
  SortOperator(OperatorPtr child, std::vector<SortKey> sort_keys, std::vector<LogicalType> output_types,
               size_t keep = kKeepAll);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Sort"; }

 private:
  void sort_rows();
  // Cuts the buffer down to its best keep_ rows (see above).
  void keep_only_best();
  bool can_cut() const;
  // Buffers the live rows of `chunk` (chunk `index` of the buffer) but those whose first key is a
  // number sorting strictly after the bar.
  void buffer_above_bar(const DataChunk& chunk, uint32_t index);

  // The first key of the worst kept row after a cut, when it is a number (not NaN).
  struct Bar {
    bool is_int = false;
    int64_t i = 0;
    double f = 0.0;
  };

  OperatorPtr child_;
  std::vector<SortKey> sort_keys_;
  std::vector<LogicalType> output_types_;
  std::vector<DataChunk> chunks_;
  std::vector<RowRef> rows_;  // one per live input row; in sorted order once sorted_
  std::vector<ColumnGather> gathers_;  // one per output column, once sorted_
  size_t keep_;
  std::optional<Bar> bar_;
  size_t position_ = 0;
  bool sorted_ = false;
};

// The stable order of `rows` under `keys` (a permutation of 0..rows.size()-1), cut to its first
// `keep` entries.
std::vector<size_t> sorted_order(const std::vector<SortKey>& keys, const std::vector<DataChunk>& chunks,
                                 const std::vector<RowRef>& rows, size_t keep = SortOperator::kKeepAll);

}  // namespace tessarn
