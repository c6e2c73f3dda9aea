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
// Numbers (NaN compares equal to anything) and strings (byte-wise); nullopt when incomparable.
std::optional<Ordering> compare_values(const Value& a, const Value& b);

// Both operands present. `In` gives absent here (its right side is an expression, see the
// evaluator). Regex patterns are compiled through `regexes` when given, else once per call.
std::optional<Value> eval_binary_op(BinaryOp op, const Value& a, const Value& b, RegexCache* regexes = nullptr);
// The operand may be absent (IsNull of absent is true).
std::optional<Value> eval_unary_op(UnaryOp op, const std::optional<Value>& v);
// Bool of whether `list` (a List value) holds an element equal to `a`; absent for a non-list.
std::optional<Value> eval_in_list(const Value& a, const Value& list);

// CASE operand matching: Null~Null, equal booleans, byte-equal strings, numbers within epsilon.
bool case_matches(const Value& operand, const Value& candidate);

// base[index] for lists (Int64, negative from the end), strings (characters) and maps (String key).
std::optional<Value> index_value(const Value& base, const Value& index);
// base[start..end] over list elements or string characters; bounds already resolved to integers
// (a negative bound counts from the end).
std::optional<Value> slice_value(const Value& base, std::optional<int64_t> start, std::optional<int64_t> end);

}  // namespace tessarn
