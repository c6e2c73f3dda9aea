#include "core/exec/expression/functions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tessarn {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// from_chars takes no leading '+', which a number may carry: drops it; false for a text that cannot
// be a number ("", "+", "+-1").
bool strip_plus(std::string_view& s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  return !s.empty() && s[0] != '+';
}

std::optional<Value> to_float(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return Value::floating(static_cast<double>(v.as_int64()));
    case ValueKind::Float64: return v;
    case ValueKind::String: {
      std::string_view s = v.as_string();
      if (!strip_plus(s)) return std::nullopt;
      double d = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (end != s.data() + s.size()) return std::nullopt;
      // Beyond the double range: round as strtod does (to an infinity, or to zero when tiny).
      if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(s).c_str(), nullptr);
      else if (ec != std::errc()) return std::nullopt;
      return Value::floating(d);
    }
    default: return std::nullopt;
  }
}

std::optional<Value> to_integer(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return v;
    case ValueKind::Float64: {
      double d = v.as_float64();
      if (std::isnan(d)) return Value::integer(0);
      // Saturate beyond the range (the cast itself would be undefined there).
      if (d >= 9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::max());
      if (d < -9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::min());
      return Value::integer(static_cast<int64_t>(d));
    }
    case ValueKind::String: {
      std::string_view s = v.as_string();
      if (!strip_plus(s)) return std::nullopt;
      int64_t i = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i, 10);
      if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
      return Value::integer(i);
    }
    default: return std::nullopt;
  }
}

std::optional<Value> to_boolean(const Value& v) {
  if (v.kind() == ValueKind::Bool) return v;
  if (v.kind() != ValueKind::String) return std::nullopt;
  if (equals_ignoring_case(v.as_string(), "true")) return Value::boolean(true);
  if (equals_ignoring_case(v.as_string(), "false")) return Value::boolean(false);
  return std::nullopt;
}

}  // namespace

std::optional<FunctionId> find_function(std::string_view name) {
  static constexpr std::pair<std::string_view, FunctionId> kTable[] = {
      {"id", FunctionId::Id},
      {"type", FunctionId::Type},
      {"labels", FunctionId::Labels},
      {"size", FunctionId::Size},
      {"length", FunctionId::Size},
      {"exists", FunctionId::Exists},
      {"tofloat", FunctionId::ToFloat},
      {"tointeger", FunctionId::ToInteger},
      {"toint", FunctionId::ToInteger},
      {"toboolean", FunctionId::ToBoolean},
      {"tobool", FunctionId::ToBoolean},
      {"tostring", FunctionId::ToString},
      {"coalesce", FunctionId::Coalesce},
      {"haslabel", FunctionId::HasLabel},
  };
  for (const auto& [n, f] : kTable)
    if (equals_ignoring_case(name, n)) return f;
  return std::nullopt;
}

bool function_accepts(FunctionId f, size_t count) {
  switch (f) {
    case FunctionId::Coalesce: return true;
    case FunctionId::HasLabel: return count == 2;
    default: return count == 1;
  }
}

std::optional<Value> eval_value_function(FunctionId f, std::span<const std::optional<Value>> args) {
  if (f == FunctionId::Coalesce) {
    for (const auto& a : args)
      if (a && !a->is_null()) return a;
    return Value::null();
  }
  if (args.size() != 1) return std::nullopt;
  const std::optional<Value>& a = args[0];
  if (f == FunctionId::Exists) return Value::boolean(a && !a->is_null());
  if (!a) return std::nullopt;
  switch (f) {
    case FunctionId::Size:
      if (a->kind() == ValueKind::String) return Value::integer(static_cast<int64_t>(a->as_string().size()));
      if (a->kind() == ValueKind::List) return Value::integer(static_cast<int64_t>(a->as_list().size()));
      return std::nullopt;
    case FunctionId::ToFloat: return to_float(*a);
    case FunctionId::ToInteger: return to_integer(*a);
    case FunctionId::ToBoolean: return to_boolean(*a);
    case FunctionId::ToString: return Value::string(a->debug());
    default: return std::nullopt;
  }
}

}  // namespace tessarn
