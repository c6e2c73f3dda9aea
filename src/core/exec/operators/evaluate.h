#pragma once
// EvaluateOperator: a projection whose output columns may be any expression, evaluated per live
// input row (an absent result becomes NULL), beside copied columns and constants. The planner uses
// it for RETURN and WITH items beyond plain columns, properties and literals, and for sort keys
// and group keys computed from expressions. Output has one row per live input row, no selection.

#include <memory>
#include <variant>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/expression/evaluator.h"
#include "core/exec/operator.h"

namespace tessarn {

class EvaluateOperator : public Operator {
 public:
  struct CopyColumn {
    size_t column;
  };
  using Item = std::variant<CopyColumn, Value, FilterExpressionPtr>;

  // `variables` maps the names the expressions use to input columns; one output type per item.
  EvaluateOperator(OperatorPtr child, std::vector<Item> items, std::vector<LogicalType> output_types,
                   const VariableColumns& variables, std::shared_ptr<LpgStore> store,
                   ReadView view = ReadView::everything_committed());

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "Evaluate"; }

 private:
  OperatorPtr child_;
  std::vector<Item> items_;
  std::vector<LogicalType> output_types_;
  std::vector<std::unique_ptr<CompiledExpression>> compiled_;  // per item; null for the others
};

}  // namespace tessarn
