#pragma once
// PropertyTest: the condition `v.prop <op> constant` on its own, the most common filter. A scan
// that is given one applies it while it loads its ids, reading the property values block by block,
// so the rows that fail never become chunk rows. A row passes exactly when a filter evaluating the
// same condition would keep it: the value is stored and the comparison holds (absent, NULL and
// incomparable values reject).

#include <cstdint>
#include <optional>
#include <string>

#include "common/value.h"
#include "core/exec/expression/filter_expression.h"
#include "core/exec/expression/program.h"
#include "core/exec/expression/value_ops.h"

namespace tessarn {

// 1 true, 0 false, -1 absent: a stored value against a constant under a comparison operator, as
// eval_binary_op decides it (so a NaN on either side fails every ordering test).
inline int8_t compare_stored(const Value& stored, const Value& literal, BinaryOp op) {
  if (op == BinaryOp::Eq) return values_equal(stored, literal);
  if (op == BinaryOp::Ne) return !values_equal(stored, literal);
  if (stored.kind() == ValueKind::Int64 && literal.kind() == ValueKind::Int64) {
    int64_t x = stored.as_int64(), y = literal.as_int64();
    switch (op) {
      case BinaryOp::Lt: return x < y;
      case BinaryOp::Le: return x <= y;
      case BinaryOp::Gt: return x > y;
      default: return x >= y;
    }
  }
  std::optional<bool> holds = ordered_compare(op, stored, literal);
  return holds ? *holds : -1;
}

// Calls run(passes), where passes(const Value& stored) decides a stored value against `literal`
// under `op`: specialised for the comparison when the constant is an integer (the common
// `n.age > 30`), so the per-value test is one compare; compare_stored for everything else, NaN
// included (only a stored float can be one, and floats take that path).
template <typename Run>
void with_specialised_test(const Value& literal, BinaryOp op, Run&& run) {
  auto general = [&literal, op](const Value& v) { return compare_stored(v, literal, op) == 1; };
  if (literal.kind() != ValueKind::Int64) return run(general);
  const int64_t y = literal.as_int64();
  auto with = [&](auto int_test) {
    run([general, int_test](const Value& v) { return v.kind() == ValueKind::Int64 ? int_test(v.as_int64()) : general(v); });
  };
  switch (op) {
    case BinaryOp::Eq: return with([y](int64_t x) { return x == y; });
    case BinaryOp::Ne: return with([y](int64_t x) { return x != y; });
    case BinaryOp::Lt: return with([y](int64_t x) { return x < y; });
    case BinaryOp::Le: return with([y](int64_t x) { return x <= y; });
    case BinaryOp::Gt: return with([y](int64_t x) { return x > y; });
    default: return with([y](int64_t x) { return x >= y; });
  }
}

struct PropertyTest {
  std::string key;
  BinaryOp op = BinaryOp::Eq;  // a comparison: Eq, Ne, Lt, Le, Gt or Ge
  Value literal;

  // Whether a stored value passes.
  bool passes(const Value& stored) const { return compare_stored(stored, literal, op) == 1; }
};

// The test `expression` is, when it is one comparison between a property of the variable held in
// `column` and a literal, on either side.
std::optional<PropertyTest> as_property_test(const FilterExpression& expression, const VariableColumns& columns,
                                             uint64_t column);

}  // namespace tessarn
