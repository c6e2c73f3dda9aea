/*
 * Runs the block once per input chunk and collects each match's picked values together with the
 * input row it extends. It then groups the matches by row and writes each selected input row once
 * per match, or once with NULLs when it has none, cutting the output into chunks of kChunkCapacity
 * rows. next hands out those buffered chunks one per call before it pulls the next input chunk,
 * and reset drops them and resets the child.
 */
#include "core/exec/operators/optional_apply.h"

#include "core/exec/operators/mutation_support.h"
#include "core/exec/operators/row_copy.h"

namespace tessarn {

OptionalApplyOperator::OptionalApplyOperator(OperatorPtr child, std::shared_ptr<SubqueryPlan> block,
                                             std::vector<size_t> picks, std::vector<LogicalType> output_types)
    : child_(std::move(child)),
      block_(std::move(block)),
      picks_(std::move(picks)),
      output_types_(std::move(output_types)) {}

std::optional<OperatorError> OptionalApplyOperator::extend(const DataChunk& input) {
  // The matches of every row of the chunk, from one run of the block.
  std::vector<std::vector<Value>> matches;
  std::vector<size_t> match_row;
  // The argument is bound to this chunk and the block is reset, so each input chunk gets a fresh
  // run of the block over its own rows.
  block_->argument->bind_chunk(input);
  block_->root->reset();
  while (true) {
    OperatorResult pulled = block_->root->next();
    if (pulled.is_error()) return pulled.take_error();
    if (!pulled.has_chunk()) break;
    const DataChunk& found = pulled.chunk();
    // A block output chunk that lacks the row column contributes no matches.
    if (block_->row_column >= found.columns.size()) continue;
    found.for_each_selected([&](size_t r) {
      std::optional<Value> row = found.columns[block_->row_column].get_value(r);
      // A match whose row column is missing or not an Int64 is dropped; the value is the physical
      // input row the match extends.
      if (!row || row->kind() != ValueKind::Int64) return;
      std::vector<Value> values;
      values.reserve(picks_.size());
      for (size_t column : picks_) {
        values.push_back(column < found.columns.size() ? found.columns[column].get_value(r).value_or(Value()) : Value());
      }
      match_row.push_back(static_cast<size_t>(row->as_int64()));
      matches.push_back(std::move(values));
    });
  }
  // Matches grouped by their row (counting sort, stable), so rows keep the input's order.
  std::vector<size_t> first(input.count + 1, 0);
  for (size_t row : match_row) {
    // Row numbers at or past input.count are ignored here and when filling order, so such a match
    // is dropped.
    if (row < input.count) ++first[row + 1];
  }
  // After the prefix sums, the range first[r] to first[r+1] indexes row r's matches; e.g. match
  // rows [2,0,2] with count 3 give counts [0,1,0,2], then [0,1,1,3], so row 1 is empty and row 2
  // covers order[1..3), and order comes out as [1,0,2].
  for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<size_t> order(match_row.size());
  // fill is each row's next free slot, and advancing it in match order keeps the sort stable.
  std::vector<size_t> fill(first.begin(), first.end() - 1);
  for (size_t m = 0; m < match_row.size(); ++m) {
    if (match_row[m] < input.count) order[fill[match_row[m]]++] = m;
  }
  // The first width columns copy the input row and the remaining ones take the picked values, in
  // picks_ order.
  const size_t width = output_types_.size() - picks_.size();
  auto builder = DataChunkBuilder::with_capacity(output_types_, input.row_count());
  auto flush_if_full = [&] {
    if (builder.count < kChunkCapacity) return;
    output_.push_back(std::move(builder).finish());
    // Later builders are sized to a full chunk, because rows with several matches can exceed the
    // first builder's row_count capacity.
    builder = DataChunkBuilder::with_capacity(output_types_, kChunkCapacity);
  };
  for (size_t i = 0; i < input.row_count(); ++i) {
    const size_t row = input.selected_row(i);
    // An empty range means the row had no match.
    if (first[row] == first[row + 1]) {
      for (size_t c = 0; c < width; ++c) append_cell(input, c, row, builder.columns[c]);
      finish_row(builder);  // the new variables stay NULL
      flush_if_full();
      continue;
    }
    for (size_t k = first[row]; k < first[row + 1]; ++k) {
      for (size_t c = 0; c < width; ++c) append_cell(input, c, row, builder.columns[c]);
      const std::vector<Value>& values = matches[order[k]];
      for (size_t p = 0; p < values.size(); ++p) builder.columns[width + p].push_value(values[p]);
      finish_row(builder);
      flush_if_full();
    }
  }
  if (builder.count > 0) output_.push_back(std::move(builder).finish());
  return std::nullopt;
}

OperatorResult OptionalApplyOperator::next() {
  while (true) {
    // The chunks buffered by the last extend are drained before any new input is pulled.
    if (next_output_ < output_.size()) return std::move(output_[next_output_++]);
    output_.clear();
    next_output_ = 0;
    OperatorResult in = child_->next();
    // End and errors from the child pass straight through.
    if (!in.has_chunk()) return in;
    const DataChunk& input = in.chunk();
    if (auto error = extend(input)) return std::move(*error);
  }
}

void OptionalApplyOperator::reset() {
  child_->reset();
  output_.clear();
  next_output_ = 0;
}

}  // namespace tessarn
