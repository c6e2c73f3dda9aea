/*
 * Computes a projection. Each output column comes from an item that copies an input column,
 * repeats a constant, or evaluates an expression. Expressions are compiled once in the
 * constructor, and next fills column j from item j for every selected row of each child chunk.
 */
#include "core/exec/operators/evaluate.h"

namespace tessarn {

EvaluateOperator::EvaluateOperator(OperatorPtr child, std::vector<Item> items, std::vector<LogicalType> output_types,
                                   const VariableColumns& variables, std::shared_ptr<LpgStore> store, ReadView view)
    : child_(std::move(child)), items_(std::move(items)), output_types_(std::move(output_types)) {
  // compiled_ gets one entry per item, null for non-expressions, so compiled_[j] lines up with
  // items_[j].
  for (const Item& item : items_) {
    auto* e = std::get_if<FilterExpressionPtr>(&item);
    compiled_.push_back(e ? std::make_unique<CompiledExpression>(**e, variables, store, view) : nullptr);
  }
}

OperatorResult EvaluateOperator::next() {
  OperatorResult in = child_->next();
  if (!in.has_chunk()) return in;
  const DataChunk& input = in.chunk();
  const size_t rows = input.row_count();
  DataChunk out = DataChunk::with_capacity(output_types_, rows);
  for (size_t j = 0; j < items_.size(); ++j) {
    ValueVector& column = out.columns[j];
    if (auto* copy = std::get_if<CopyColumn>(&items_[j])) {
      // An out-of-range copy source fails the whole chunk.
      if (copy->column >= input.columns.size()) {
        return OperatorError::column_not_found("Column " + std::to_string(copy->column));
      }
      const ValueVector& source = input.columns[copy->column];
      // Raw copy needs equal kinds; Generic cells go through get_value instead.
      bool raw = source.kind() == column.kind() && source.kind() != VectorKind::Generic;
      input.for_each_selected([&](size_t row) {
        if (source.is_null(row)) {
          column.push_null();
        } else if (raw) {
          source.copy_row_to(row, column);
        } else {
          std::optional<Value> v = source.get_value(row);
          // An absent value from get_value is stored as NULL.
          v ? column.push_value(*v) : column.push_null();
        }
      });
    } else if (auto* constant = std::get_if<Value>(&items_[j])) {
      for (size_t i = 0; i < rows; ++i) column.push_value(*constant);
    } else {
      CompiledExpression& compiled = *compiled_[j];
      input.for_each_selected([&](size_t row) {
        std::optional<Value> v = compiled.evaluate(input, row);
        // An empty result from the expression becomes a NULL cell.
        v ? column.push_value(*v) : column.push_null();
      });
    }
  }
  out.count = rows;
  return out;
}

}  // namespace tessarn
