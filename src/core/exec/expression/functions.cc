#include "core/exec/expression/functions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tessarn {

namespace {

using Args = std::span<const std::optional<Value>>;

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

std::optional<Value> size_of(Args args) {
  const std::optional<Value>& a = args[0];
  if (!a) return std::nullopt;
  if (a->kind() == ValueKind::String) return Value::integer(static_cast<int64_t>(a->as_string().size()));
  if (a->kind() == ValueKind::List) return Value::integer(static_cast<int64_t>(a->as_list().size()));
  return std::nullopt;
}

std::optional<Value> exists_of(Args args) { return Value::boolean(args[0] && !args[0]->is_null()); }

std::optional<Value> to_float(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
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

std::optional<Value> to_integer(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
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

std::optional<Value> to_boolean(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
  if (v.kind() == ValueKind::Bool) return v;
  if (v.kind() != ValueKind::String) return std::nullopt;
  if (equals_ignoring_case(v.as_string(), "true")) return Value::boolean(true);
  if (equals_ignoring_case(v.as_string(), "false")) return Value::boolean(false);
  return std::nullopt;
}

std::optional<Value> to_string(Args args) {
  if (!args[0]) return std::nullopt;
  if (args[0]->kind() == ValueKind::String) return args[0];
  return Value::string(value_to_text(*args[0]));
}

std::optional<Value> coalesce(Args args) {
  for (const auto& a : args)
    if (a && !a->is_null()) return a;
  return Value::null();
}

using K = FunctionKind;
using T = LogicalType::Id;
constexpr uint8_t kAny = kAnyArgumentCount;

constexpr FunctionInfo kFunctions[] = {
    {"id", FunctionId::Id, K::Entity, 1, 1, T::Int64, nullptr},
    {"type", FunctionId::Type, K::Entity, 1, 1, T::String, nullptr},
    {"labels", FunctionId::Labels, K::Entity, 1, 1, T::List, nullptr},
    {"haslabel", FunctionId::HasLabel, K::Entity, 2, 2, T::Bool, nullptr},
    {"size", FunctionId::Size, K::Value, 1, 1, T::Int64, size_of},
    {"length", FunctionId::Size, K::Value, 1, 1, T::Int64, size_of},
    {"exists", FunctionId::Exists, K::Value, 1, 1, T::Bool, exists_of},
    {"tofloat", FunctionId::ToFloat, K::Value, 1, 1, T::Float64, to_float},
    {"tointeger", FunctionId::ToInteger, K::Value, 1, 1, T::Int64, to_integer},
    {"toint", FunctionId::ToInteger, K::Value, 1, 1, T::Int64, to_integer},
    {"toboolean", FunctionId::ToBoolean, K::Value, 1, 1, T::Bool, to_boolean},
    {"tobool", FunctionId::ToBoolean, K::Value, 1, 1, T::Bool, to_boolean},
    {"tostring", FunctionId::ToString, K::Value, 1, 1, T::String, to_string},
    {"coalesce", FunctionId::Coalesce, K::Value, 0, kAny, T::Any, coalesce},
    {"count", FunctionId::Count, K::Aggregate, 0, 1, T::Int64, nullptr},
    {"sum", FunctionId::Sum, K::Aggregate, 1, 1, T::Any, nullptr},
    {"avg", FunctionId::Avg, K::Aggregate, 1, 1, T::Float64, nullptr},
    {"min", FunctionId::Min, K::Aggregate, 1, 1, T::Any, nullptr},
    {"max", FunctionId::Max, K::Aggregate, 1, 1, T::Any, nullptr},
    {"collect", FunctionId::Collect, K::Aggregate, 1, 1, T::List, nullptr},
};

}  // namespace

const FunctionInfo* find_function(std::string_view name) {
  for (const FunctionInfo& f : kFunctions)
    if (equals_ignoring_case(name, f.name)) return &f;
  return nullptr;
}

std::string argument_count_message(const FunctionInfo& f, std::string_view written_name, size_t got) {
  std::string out(written_name);
  out += " expects ";
  if (f.max_args == kAnyArgumentCount) {
    out += "at least " + std::to_string(f.min_args);
  } else if (f.min_args == f.max_args) {
    out += std::to_string(f.min_args);
  } else {
    out += std::to_string(f.min_args) + (f.max_args == f.min_args + 1 ? " or " : " to ") + std::to_string(f.max_args);
  }
  out += f.max_args == 1 && f.min_args == 1 ? " argument" : " arguments";
  out += ", got " + std::to_string(got);
  return out;
}

std::string value_to_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::String: return std::string(v.as_string());
    case ValueKind::Bool: return v.as_bool() ? "true" : "false";
    case ValueKind::Int64: return std::to_string(v.as_int64());
    case ValueKind::Float64: {
      double d = v.as_float64();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      char buffer[32];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      std::string text(buffer, ec == std::errc() ? end : buffer);
      // A whole number still reads as a float ("1.0", not "1").
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    default: return v.debug();
  }
}

}  // namespace tessarn
