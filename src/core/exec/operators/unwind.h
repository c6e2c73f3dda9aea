#pragma once
// UNWIND: one output row per element of the list held in `list_column`. Output columns are the
// input's columns followed by the element (declared "any"); the list column's own slot holds NULL,
// so every column of an output chunk has one entry per row. Empty lists, NULL, scalars and
// unreadable cells produce no row. Each call returns the rows of one input chunk, at most
// kChunkCapacity of them (a long list spans several calls), or the end.

#include <cstddef>
#include <optional>
#include <vector>

#include "common/logical_type.h"
#include "common/value.h"
#include "core/exec/operator.h"

namespace tessarn {

class UnwindOperator : public Operator {
 public:
  // `output_types`: the input's column types followed by one for the element.
  UnwindOperator(OperatorPtr child, size_t list_column, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Unwind"; }

 private:
  // Appends the row of the list's next element.
  void emit_element(DataChunkBuilder& out);
  // Moves past the current input row (and its list).
  void next_row();

  OperatorPtr child_;
  size_t list_column_;
  std::vector<LogicalType> output_types_;
  std::optional<DataChunk> input_;
  size_t current_row_ = 0;  // ordinal among the input's live rows
  std::optional<Value> list_;
  size_t list_index_ = 0;
};

}  // namespace tessarn
