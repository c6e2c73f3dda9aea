#pragma once
// The function table of expressions. Names are matched case-insensitively; a wrong number of
// arguments or an unknown name gives absent. id, type, labels and haslabel read the store through
// a variable and are evaluated by the evaluator; the rest are plain functions of their values.

#include <optional>
#include <span>
#include <string_view>

#include "common/value.h"

namespace tessarn {

enum class FunctionId : uint8_t {
  Id,
  Type,
  Labels,
  Size,  // size and length
  Exists,
  ToFloat,
  ToInteger,  // tointeger and toint
  ToBoolean,  // toboolean and tobool
  ToString,
  Coalesce,
  HasLabel,
};

// The function of a name (any case), or nullopt for an unknown name.
std::optional<FunctionId> find_function(std::string_view name);
// Whether the function takes `count` arguments (coalesce takes any number).
bool function_accepts(FunctionId f, size_t count);

// Value functions (Size .. Coalesce); an argument may be absent. The caller checked the count.
std::optional<Value> eval_value_function(FunctionId f, std::span<const std::optional<Value>> args);

}  // namespace tessarn
