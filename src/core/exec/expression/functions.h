#pragma once
// The function table: every function a query can call, from the parser's names to the evaluator.
// The front end looks names up here to refuse unknown functions and wrong argument counts and to
// tell aggregates from row functions; the evaluator runs the value functions through their entry.
// A new function is one row of the table (and, for a value function, its evaluator).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/logical_type.h"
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
  ToUpper,
  ToLower,
  Trim,
  LTrim,
  RTrim,
  Substring,
  Left,
  Right,
  Split,
  Replace,
  Reverse,  // strings and lists
  Range,
  Head,
  Last,
  Tail,
  Keys,
  Properties,
  Abs,
  Ceil,
  Floor,
  Round,
  Sqrt,
  Sign,
  Exp,
  Log,
  Log10,
  Sin,
  Cos,
  Tan,
  Asin,
  Acos,
  Atan,
  Atan2,
  Pi,
  E,
  Nodes,          // of a path
  Relationships,  // relationships and rels, of a path
  MakePath,       // "#path": built by the translator for a path variable, not callable
  Disjoint,       // "#disjoint": two edge lists share no edge (one MATCH binds distinct edges)
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  PercentileCont,
  PercentileDisc,
  StDev,
  StDevP,
  // Built by the translator only (their names cannot be written): the quantifiers over the list of
  // their predicate's values, the merge of a map projection's parts, and the key of a join made
  // from an equality.
  QuantifierAll,
  QuantifierAny,
  QuantifierNone,
  QuantifierSingle,
  MergeMaps,
  JoinKey,
};

enum class FunctionKind : uint8_t {
  Entity,     // reads the store through its first argument, which must name a variable
  Value,      // a plain function of its argument values (an argument may be absent)
  Aggregate,  // folds the rows of a group; computed by the aggregation, never per row
};

inline constexpr uint8_t kAnyArgumentCount = 255;

struct FunctionInfo {
  std::string_view name;  // lower case; names match in any case
  FunctionId id;
  FunctionKind kind;
  uint8_t min_args;
  uint8_t max_args;  // kAnyArgumentCount: no upper bound
  LogicalType::Id result;
  // Value functions only (null for the others); the caller checked the argument count.
  std::optional<Value> (*evaluate)(std::span<const std::optional<Value>> args);
};

// The entry of a name (any case), or null for an unknown name.
const FunctionInfo* find_function(std::string_view name);

inline bool accepts_argument_count(const FunctionInfo& f, size_t count) {
  return count >= f.min_args && (f.max_args == kAnyArgumentCount || count <= f.max_args);
}

// "size expects 1 argument, got 2", "count expects 0 or 1 arguments, got 2", with the name as
// written.
std::string argument_count_message(const FunctionInfo& f, std::string_view written_name, size_t got);

// Whether `name` (any case) is an aggregate function.
inline bool is_aggregate_function(std::string_view name) {
  const FunctionInfo* f = find_function(name);
  return f && f->kind == FunctionKind::Aggregate;
}

// The plain text of a value for toString: strings as they are, numbers and booleans as written
// ("5", "1.5", "true"); other kinds keep their debug text.
std::string value_to_text(const Value& v);

}  // namespace tessarn
