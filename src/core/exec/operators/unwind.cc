/*
 * Pulls input chunks one at a time and turns each row into one output row per element of its list.
 * The position inside the current row and list is kept in members, so a list longer than
 * kChunkCapacity resumes on the next call. Output is returned when a chunk fills or when the input
 * chunk is used up, so rows from two input chunks never share an output chunk.
 */
#include "core/exec/operators/unwind.h"

#include <algorithm>

#include "core/exec/operators/row_copy.h"

namespace tessarn {

UnwindOperator::UnwindOperator(OperatorPtr child, size_t list_column, std::vector<LogicalType> output_types)
    : child_(std::move(child)), list_column_(list_column), output_types_(std::move(output_types)) {}

OperatorResult UnwindOperator::next() {
  std::optional<DataChunkBuilder> out;
  for (;;) {
    if (!input_) {
      if (out) return std::move(*out).finish();  // an input's rows go before the next input is pulled
      OperatorResult result = child_->next();
      if (!result.has_chunk()) return result;
      input_ = result.take_chunk();
      current_row_ = 0;
    }
    const DataChunk& input = *input_;
    while (current_row_ < input.row_count()) {
      if (!list_) {
        std::optional<Value> cell;
        if (list_column_ < input.columns.size())
          cell = input.columns[list_column_].get_value(input.selected_row(current_row_));
        // Any other present value counts as a list of itself; NULL as an empty one.
        if (cell && !cell->is_null() && cell->kind() != ValueKind::List) {
          cell = Value::list(std::vector<Value>{*cell});
        }
        if (cell && cell->kind() == ValueKind::List) {
          list_ = std::move(cell);
          list_index_ = 0;
        }
      }
      const size_t elements = list_ ? list_->as_list().size() : 0;
      while (list_index_ < elements) {
        if (!out) {
          // The capacity is sized from the current list's remaining elements; later rows of the
          // same input keep appending to this builder.
          out = DataChunkBuilder::with_capacity(output_types_, std::min(kChunkCapacity, elements - list_index_));
        }
        emit_element(*out);
        if (out->count == kChunkCapacity) {
          // When the chunk fills exactly on a list's last element, the row is advanced before
          // returning; otherwise list_ and list_index_ stay set, and the next call resumes
          // mid-list without reading the cell again.
          if (list_index_ == elements) next_row();
          return std::move(*out).finish();
        }
      }
      next_row();
    }
    input_.reset();
  }
}

void UnwindOperator::next_row() {
  list_.reset();
  list_index_ = 0;
  ++current_row_;
}

void UnwindOperator::emit_element(DataChunkBuilder& out) {
  const DataChunk& input = *input_;
  const size_t row = input.selected_row(current_row_);
  const size_t width = out.columns.size();
  // c + 1 < width stops before the last column, which is the element slot filled below.
  for (size_t c = 0; c + 1 < width; ++c) {
    if (c == list_column_) {
      out.columns[c].push_null();
    } else {
      append_cell(input, c, row, out.columns[c]);
    }
  }
  if (width > 0) out.columns[width - 1].push_value(list_->as_list()[list_index_]);
  ++out.count;
  ++list_index_;
}

void UnwindOperator::reset() {
  child_->reset();
  input_.reset();
  list_.reset();
  current_row_ = 0;
  list_index_ = 0;
}

}  // namespace tessarn
