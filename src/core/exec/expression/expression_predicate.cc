/*
 * Implements ExpressionPredicate by passing each call to its CompiledExpression, which is compiled
 * once in the constructor. The owned condition is replaced first when it is null, so compilation
 * always has a tree to read.
 */
#include "core/exec/expression/expression_predicate.h"

namespace tessarn {

namespace {

FilterExpressionPtr or_absent(FilterExpressionPtr e) {
  // A missing condition is treated as an absent literal: it rejects every row.
  return e ? std::move(e) : FilterExpression::function_call("", {});
}

}  // namespace

// compiled_ is built from expression_, variable_columns_ and store_, so it must stay declared
// after them; otherwise it would read members not yet constructed.
ExpressionPredicate::ExpressionPredicate(FilterExpressionPtr expression, VariableColumns variable_columns,
                                         std::shared_ptr<LpgStore> store, ReadView view)
    : expression_(or_absent(std::move(expression))),
      variable_columns_(std::move(variable_columns)),
      store_(std::move(store)),
      compiled_(*expression_, variable_columns_, store_, view) {}

bool ExpressionPredicate::evaluate(const DataChunk& chunk, size_t row) {
  std::optional<Value> v = compiled_.evaluate(chunk, row);
  return v && v->kind() == ValueKind::Bool && v->as_bool();
}

void ExpressionPredicate::select(const DataChunk& chunk, std::vector<uint16_t>& out) { compiled_.select(chunk, out); }

}  // namespace tessarn
