#pragma once
// The value semantics of expressions: equality, ordering, and every binary and unary operator.
// Results are std::optional<Value>; nullopt is *absent* (no result: a type error, a missing
// element, an operator that does not apply), which differs from a present Value::Null. Nothing
// here fails or hits undefined behaviour: integer arithmetic wraps.

#include <optional>

#include "common/value.h"
#include "core/exec/expression/filter_expression.h"

namespace tessarn {

class RegexCache;

// Int64 pairs exactly; mixed or float pairs within 2.220446049250313e-16 in doubles; strings byte
// for byte; Null equals Null; every other pair (lists, maps, bytes, timestamps included) is false.
bool values_equal(const Value& a, const Value& b);

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };
// Numbers and strings (byte-wise); nullopt when incomparable. A NaN on either side gives Equal
// (it is neither less nor greater), so this is no order over floats: the operators `<` to `>=` go
// through ordered_compare, and ORDER BY and min/max keep their own order with NaN above every
// number.
std::optional<Ordering> compare_values(const Value& a, const Value& b);

// `a <op> b` for op one of Lt, Le, Gt, Ge: numbers numerically, strings byte-wise, nullopt for
// any other pair. As in IEEE arithmetic, every such comparison with a NaN is false.
std::optional<bool> ordered_compare(BinaryOp op, const Value& a, const Value& b);

// Whether `side` alone decides `op`: true for OR, false for AND. The other side then does not
// matter, even when it is absent, NULL or not a boolean.
inline bool decides_alone(BinaryOp op, const Value& side) {
  if (side.kind() != ValueKind::Bool) return false;
  return op == BinaryOp::Or ? side.as_bool() : op == BinaryOp::And && !side.as_bool();
}

// Both operands present (with an absent one, the evaluator still gives the side that decides AND
// or OR alone). `In` gives absent here (its right side is an expression, see the evaluator). Regex
// patterns are compiled through `regexes` when given, else once per call.
std::optional<Value> eval_binary_op(BinaryOp op, const Value& a, const Value& b, RegexCache* regexes = nullptr);
// The operand may be absent (IsNull of absent is true).
std::optional<Value> eval_unary_op(UnaryOp op, const std::optional<Value>& v);
// Bool of whether `list` (a List value) holds an element equal to `a`; absent for a non-list, and
// absent (unknown) when no element matches but `a` or an element is NULL. False for an empty list.
std::optional<Value> eval_in_list(const Value& a, const Value& list);

// CASE operand matching: Null~Null, equal booleans, byte-equal strings, numbers within epsilon.
bool case_matches(const Value& operand, const Value& candidate);

// base[index] for lists (Int64, negative from the end), strings (characters) and maps (String key).
std::optional<Value> index_value(const Value& base, const Value& index);
// base[start..end] over list elements or string characters; bounds already resolved to integers
// (a negative bound counts from the end).
std::optional<Value> slice_value(const Value& base, std::optional<int64_t> start, std::optional<int64_t> end);

}  // namespace tessarn
