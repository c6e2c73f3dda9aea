#pragma once
// ExpressionPredicate: the Predicate a FilterOperator asks, holding the condition, the column of
// each query variable in the input chunk, and the store for node and edge look-ups (at the store's
// current epoch). A row passes only when the condition evaluates to Bool(true): absent, NULL,
// false and every other value reject it. Owned by its filter; one thread at a time.

#include <memory>

#include "core/exec/expression/evaluator.h"
#include "core/exec/operator.h"

namespace tessarn {

class ExpressionPredicate final : public Predicate {
 public:
  ExpressionPredicate(FilterExpressionPtr expression, VariableColumns variable_columns, std::shared_ptr<LpgStore> store,
                      ReadView view = ReadView::everything_committed());

  bool evaluate(const DataChunk& chunk, size_t row) override;
  void select(const DataChunk& chunk, std::vector<uint16_t>& out) override;

  const FilterExpression& expression() const { return *expression_; }
  const VariableColumns& variable_columns() const { return variable_columns_; }

 private:
  FilterExpressionPtr expression_;
  VariableColumns variable_columns_;
  std::shared_ptr<LpgStore> store_;
  CompiledExpression compiled_;
};

}  // namespace tessarn
