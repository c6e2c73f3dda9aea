#include "core/exec/operators/unwind.h"

#include "core/exec/operators/row_copy.h"

namespace tessarn {

UnwindOperator::UnwindOperator(OperatorPtr child, size_t list_column, std::vector<LogicalType> output_types)
    : child_(std::move(child)), list_column_(list_column), output_types_(std::move(output_types)) {}

OperatorResult UnwindOperator::next() {
  for (;;) {
    if (list_ && list_index_ < list_->as_list().size()) return emit_element();
    list_.reset();
    if (!input_) {
      OperatorResult result = child_->next();
      if (!result.has_chunk()) return result;
      input_ = result.take_chunk();
      current_row_ = 0;
    }
    const DataChunk& input = *input_;
    while (current_row_ < input.row_count()) {
      std::optional<Value> cell;
      if (list_column_ < input.columns.size()) cell = input.columns[list_column_].get_value(input.selected_row(current_row_));
      // Any other present value counts as a list of itself; NULL as an empty one.
      if (cell && !cell->is_null() && cell->kind() != ValueKind::List) cell = Value::list(std::vector<Value>{*cell});
      if (cell && cell->kind() == ValueKind::List && !cell->as_list().empty()) {
        list_ = std::move(cell);
        list_index_ = 0;
        return emit_element();
      }
      ++current_row_;
    }
    input_.reset();
  }
}

DataChunk UnwindOperator::emit_element() {
  const DataChunk& input = *input_;
  size_t row = input.selected_row(current_row_);
  auto builder = DataChunkBuilder::with_capacity(output_types_, 1);
  size_t width = builder.columns.size();
  for (size_t c = 0; c + 1 < width; ++c) {
    if (c == list_column_) {
      builder.columns[c].push_null();
    } else {
      append_cell(input, c, row, builder.columns[c]);
    }
  }
  if (width > 0) builder.columns[width - 1].push_value(list_->as_list()[list_index_]);
  builder.count = 1;
  if (++list_index_ == list_->as_list().size()) ++current_row_;
  return std::move(builder).finish();
}

void UnwindOperator::reset() {
  child_->reset();
  input_.reset();
  list_.reset();
  current_row_ = 0;
  list_index_ = 0;
}

}  // namespace tessarn
