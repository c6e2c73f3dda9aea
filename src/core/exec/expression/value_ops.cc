/*
 * Implements the expression operators over Value. eval_binary_op sends each BinaryOp to a helper
 * for arithmetic, three-valued logic, string tests, regex matching or ordering. Separate entries
 * handle unary operators, IN over a list, CASE matching, indexing and slicing. Each failure path
 * returns nullopt, the absent result. Lists are indexed by element and strings by UTF-8 character,
 * with negative positions counted from the end.
 */
#include "core/exec/expression/value_ops.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/exec/expression/regex_cache.h"

namespace tessarn {

namespace {

// Tolerance for number equality in values_equal and case_matches: the two doubles must differ by
// less than this.
constexpr double kEpsilon = 2.220446049250313e-16;

bool is_number(const Value& v) { return v.kind() == ValueKind::Int64 || v.kind() == ValueKind::Float64; }
double as_double(const Value& v) {
  return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64();
}
bool both_ints(const Value& a, const Value& b) {
  return a.kind() == ValueKind::Int64 && b.kind() == ValueKind::Int64;
}

// Two's-complement wrap-around without signed overflow.
int64_t wrap_add(int64_t a, int64_t b) {
  // Unsigned arithmetic is defined modulo 2^64, and casting back gives the two's-complement
  // result, so INT64_MAX + 1 becomes INT64_MIN.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Two Int64 stay integers, and any other number pair is computed in doubles: 7 / 2 gives 3 but 7 /
// 2.0 gives 3.5. Non-numbers, and operators other than the five arithmetic ones, are absent.
std::optional<Value> arithmetic(BinaryOp op, const Value& a, const Value& b) {
  if (!is_number(a) || !is_number(b)) return std::nullopt;
  if (both_ints(a, b)) {
    int64_t x = a.as_int64(), y = b.as_int64();
    switch (op) {
      case BinaryOp::Add: return Value::integer(wrap_add(x, y));
      case BinaryOp::Sub: return Value::integer(wrap_sub(x, y));
      case BinaryOp::Mul: return Value::integer(wrap_mul(x, y));
      case BinaryOp::Div:
      case BinaryOp::Mod:
        // The smallest integer divided by -1 has no Int64 result: absent rather than a trap.
        if (y == 0 || (x == std::numeric_limits<int64_t>::min() && y == -1)) return std::nullopt;
        // C++ division truncates toward zero, and % takes the sign of the dividend: -7 / 2 is -3
        // and -7 % 2 is -1.
        return Value::integer(op == BinaryOp::Div ? x / y : x % y);
      default: return std::nullopt;
    }
  }
  double x = as_double(a), y = as_double(b);
  switch (op) {
    case BinaryOp::Add: return Value::floating(x + y);
    case BinaryOp::Sub: return Value::floating(x - y);
    case BinaryOp::Mul: return Value::floating(x * y);
    case BinaryOp::Div: return Value::floating(x / y);
    case BinaryOp::Mod:
      // Float Div by zero keeps the IEEE result (1 / 0.0 is inf), while Mod by zero is absent, as
      // with integers.
      if (y == 0.0) return std::nullopt;
      return Value::floating(std::fmod(x, y));
    default: return std::nullopt;
  }
}

// A deciding side is checked left, then right, and returned as is. So false AND 5 gives false,
// while 5 AND true is absent. Xor never has a deciding side, so it needs two booleans and gives x
// != y.
std::optional<Value> logical(BinaryOp op, const Value& a, const Value& b) {
  if (decides_alone(op, a)) return a;
  if (decides_alone(op, b)) return b;
  if (a.kind() != ValueKind::Bool || b.kind() != ValueKind::Bool) return std::nullopt;
  bool x = a.as_bool(), y = b.as_bool();
  switch (op) {
    case BinaryOp::And: return Value::boolean(x && y);
    case BinaryOp::Or: return Value::boolean(x || y);
    default: return Value::boolean(x != y);
  }
}

std::optional<Value> string_test(BinaryOp op, const Value& a, const Value& b) {
  if (a.kind() != ValueKind::String || b.kind() != ValueKind::String) return std::nullopt;
  std::string_view s = a.as_string(), t = b.as_string();
  switch (op) {
    case BinaryOp::StartsWith: return Value::boolean(s.starts_with(t));
    case BinaryOp::EndsWith: return Value::boolean(s.ends_with(t));
    // Contains is the default branch, and an empty needle is found in any string, so 'abc'
    // CONTAINS '' is true.
    default: return Value::boolean(s.find(t) != std::string_view::npos);
  }
}

// The right operand is the pattern and must match the whole left text. Without a shared cache, a
// temporary one compiles the pattern for this call alone.
std::optional<Value> regex_match(const Value& a, const Value& b, RegexCache* regexes) {
  if (a.kind() != ValueKind::String || b.kind() != ValueKind::String) return std::nullopt;
  std::optional<bool> found;
  if (regexes) {
    found = regexes->full_match(b.as_string(), a.as_string());
  } else {
    RegexCache once;
    found = once.full_match(b.as_string(), a.as_string());
  }
  if (!found) return std::nullopt;
  return Value::boolean(*found);
}

// For strings, this is called with compare()'s signed result against 0, so one switch serves
// integers, doubles and strings.
template <typename T>
bool holds(BinaryOp op, T x, T y) {
  switch (op) {
    case BinaryOp::Lt: return x < y;
    case BinaryOp::Le: return x <= y;
    case BinaryOp::Gt: return x > y;
    default: return x >= y;
  }
}

// Byte offsets of the characters of a UTF-8 text (continuation bytes belong to their lead byte).
void char_starts(std::string_view s, std::vector<size_t>& out) {
  out.clear();
  // A byte whose top two bits are not 10 starts a character. For 'aé' (bytes 61 C3 A9) the starts
  // are 0 and 1.
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
}

// Resolves a possibly negative bound against `length`, clamped to [0, length].
uint64_t resolve_bound(int64_t bound, uint64_t length) {
  if (bound < 0) {
    // Negating INT64_MIN would overflow, so its distance 2^63 is written out directly. With length
    // 5, bound -2 resolves to 3 and bound -9 clamps to 0.
    uint64_t back = bound == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-bound);
    return back >= length ? 0 : length - back;
  }
  return std::min(static_cast<uint64_t>(bound), length);
}

}  // namespace

// NULL equals only NULL here, so the result is never unknown: NULL = NULL is true and NULL = 1 is
// false. The checks run in order, so two Int64 never reach the tolerance test.
bool values_equal(const Value& a, const Value& b) {
  ValueKind ka = a.kind(), kb = b.kind();
  if (ka == ValueKind::Null || kb == ValueKind::Null) return ka == kb;
  if (ka == ValueKind::Int64 && kb == ValueKind::Int64) return a.as_int64() == b.as_int64();
  // 1 and 1.0 are equal because their difference is 0. A NaN side never matches, since NaN <
  // kEpsilon is false.
  if (is_number(a) && is_number(b)) return std::fabs(as_double(a) - as_double(b)) < kEpsilon;
  if (ka == ValueKind::Bool && kb == ValueKind::Bool) return a.as_bool() == b.as_bool();
  if (ka == ValueKind::String && kb == ValueKind::String) return a.as_string() == b.as_string();
  return false;
}

std::optional<Ordering> compare_values(const Value& a, const Value& b) {
  if (both_ints(a, b)) {
    int64_t x = a.as_int64(), y = b.as_int64();
    return x < y ? Ordering::Less : x > y ? Ordering::Greater : Ordering::Equal;
  }
  if (is_number(a) && is_number(b)) {
    double x = as_double(a), y = as_double(b);
    // NaN is neither less nor greater: Equal (see the header).
    return x < y ? Ordering::Less : x > y ? Ordering::Greater : Ordering::Equal;
  }
  if (a.kind() == ValueKind::String && b.kind() == ValueKind::String) {
    // string_view comparison orders bytes as unsigned char, so UTF-8 text sorts by code point.
    int c = a.as_string().compare(b.as_string());
    return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
  }
  return std::nullopt;
}

std::optional<bool> ordered_compare(BinaryOp op, const Value& a, const Value& b) {
  if (both_ints(a, b)) return holds(op, a.as_int64(), b.as_int64());
  // The double operators themselves: each one is false when either side is NaN.
  if (is_number(a) && is_number(b)) return holds(op, as_double(a), as_double(b));
  if (a.kind() == ValueKind::String && b.kind() == ValueKind::String)
    return holds(op, a.as_string().compare(b.as_string()), 0);
  return std::nullopt;
}

// Eq and Ne are never absent: NULL <> 1 gives true through values_equal. The ordering operators
// are absent when ordered_compare finds the pair incomparable, such as 1 < 'a'.
std::optional<Value> eval_binary_op(BinaryOp op, const Value& a, const Value& b, RegexCache* regexes) {
  switch (op) {
    case BinaryOp::Eq: return Value::boolean(values_equal(a, b));
    case BinaryOp::Ne: return Value::boolean(!values_equal(a, b));
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
      std::optional<bool> result = ordered_compare(op, a, b);
      if (!result) return std::nullopt;
      return Value::boolean(*result);
    }
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor: return logical(op, a, b);
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod: return arithmetic(op, a, b);
    case BinaryOp::StartsWith:
    case BinaryOp::EndsWith:
    case BinaryOp::Contains: return string_test(op, a, b);
    case BinaryOp::In:
    case BinaryOp::Concat:  // refused by the planner until strings concatenate
    case BinaryOp::Like: return std::nullopt;
    case BinaryOp::Regex: return regex_match(a, b, regexes);
    case BinaryOp::Pow:
      if (!is_number(a) || !is_number(b)) return std::nullopt;
      // Pow always gives a float, even for two integers: 2 ^ 3 is 8.0.
      return Value::floating(std::pow(as_double(a), as_double(b)));
  }
  return std::nullopt;
}

// Not needs a present boolean. IsNull and IsNotNull treat absent like NULL, so they never return
// absent.
std::optional<Value> eval_unary_op(UnaryOp op, const std::optional<Value>& v) {
  switch (op) {
    case UnaryOp::Not:
      if (!v || v->kind() != ValueKind::Bool) return std::nullopt;
      return Value::boolean(!v->as_bool());
    case UnaryOp::IsNull: return Value::boolean(!v || v->is_null());
    case UnaryOp::IsNotNull: return Value::boolean(v && !v->is_null());
    case UnaryOp::Neg:
      if (!v) return std::nullopt;
      // Negation wraps: 0 minus INT64_MIN modulo 2^64 leaves INT64_MIN.
      if (v->kind() == ValueKind::Int64) return Value::integer(wrap_sub(0, v->as_int64()));
      if (v->kind() == ValueKind::Float64) return Value::floating(-v->as_float64());
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Value> eval_in_list(const Value& a, const Value& list) {
  if (list.kind() != ValueKind::List) return std::nullopt;
  // The empty-list check comes before the NULL check, so NULL IN [] is false while NULL IN [1] is
  // absent.
  if (list.as_list().empty()) return Value::boolean(false);
  // Three-valued: a NULL on either side leaves the answer unknown unless a match is found.
  if (a.is_null()) return std::nullopt;
  bool unknown = false;
  for (const Value& element : list.as_list()) {
    // A NULL element does not stop the scan: 2 IN [NULL, 2] is true, while 3 IN [NULL, 2] is
    // absent.
    if (element.is_null()) unknown = true;
    else if (values_equal(a, element)) return Value::boolean(true);
  }
  if (unknown) return std::nullopt;
  return Value::boolean(false);
}

// Unlike values_equal, two Int64 also go through the double tolerance here, so integers above 2^53
// that round to the same double match.
bool case_matches(const Value& operand, const Value& candidate) {
  ValueKind a = operand.kind(), b = candidate.kind();
  if (a == ValueKind::Null || b == ValueKind::Null) return a == b;
  if (a == ValueKind::Bool && b == ValueKind::Bool) return operand.as_bool() == candidate.as_bool();
  if (a == ValueKind::String && b == ValueKind::String) return operand.as_string() == candidate.as_string();
  if (is_number(operand) && is_number(candidate))
    return std::fabs(as_double(operand) - as_double(candidate)) < kEpsilon;
  return false;
}

// A map takes only a String key, and a missing key is absent. Lists and strings need an Int64
// index.
std::optional<Value> index_value(const Value& base, const Value& index) {
  if (base.kind() == ValueKind::Map) {
    if (index.kind() != ValueKind::String) return std::nullopt;
    const Value* v = base.map_find(index.as_string());
    return v ? std::optional<Value>(*v) : std::nullopt;
  }
  if (index.kind() != ValueKind::Int64) return std::nullopt;
  int64_t i = index.as_int64();
  if (base.kind() == ValueKind::List) {
    auto items = base.as_list();
    uint64_t n = items.size();
    if (i < 0) {
      // A negative index is in range when -i is at most n. For three items, -1 gives the last item
      // and -4 is absent.
      uint64_t back = i == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-i);
      if (back > n) return std::nullopt;
      return items[n - back];
    }
    if (static_cast<uint64_t>(i) >= n) return std::nullopt;
    return items[static_cast<size_t>(i)];
  }
  if (base.kind() == ValueKind::String) {
    std::string_view s = base.as_string();
    // Each call scans the whole text for character starts. 'aé'[1] returns both bytes of é, and
    // the last character runs to the end of the text.
    std::vector<size_t> starts;
    char_starts(s, starts);
    uint64_t n = starts.size();
    uint64_t at;
    if (i < 0) {
      uint64_t back = i == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : static_cast<uint64_t>(-i);
      if (back > n) return std::nullopt;
      at = n - back;
    } else {
      if (static_cast<uint64_t>(i) >= n) return std::nullopt;
      at = static_cast<uint64_t>(i);
    }
    size_t begin = starts[at];
    size_t end = at + 1 < n ? starts[at + 1] : s.size();
    return Value::string(s.substr(begin, end - begin));
  }
  return std::nullopt;
}

// Each bound resolves on its own, and an empty range gives an empty list or string rather than
// absent: [1,2,3][2..1] is []. For [1,2,3][-2..], from is 1 and to is 3, giving [2,3].
std::optional<Value> slice_value(const Value& base, std::optional<int64_t> start, std::optional<int64_t> end) {
  if (base.kind() == ValueKind::List) {
    auto items = base.as_list();
    uint64_t n = items.size();
    uint64_t from = start ? resolve_bound(*start, n) : 0;
    uint64_t to = end ? resolve_bound(*end, n) : n;
    if (to <= from) return Value::list(std::span<const Value>());
    return Value::list(items.subspan(from, to - from));
  }
  if (base.kind() == ValueKind::String) {
    std::string_view s = base.as_string();
    std::vector<size_t> starts;
    char_starts(s, starts);
    uint64_t n = starts.size();
    uint64_t from = start ? resolve_bound(*start, n) : 0;
    uint64_t to = end ? resolve_bound(*end, n) : n;
    if (to <= from) return Value::string("");
    size_t begin = starts[from];
    size_t stop = to < n ? starts[to] : s.size();
    return Value::string(s.substr(begin, stop - begin));
  }
  // Any other base, including a map, cannot be sliced and gives absent.
  return std::nullopt;
}

}  // namespace tessarn
