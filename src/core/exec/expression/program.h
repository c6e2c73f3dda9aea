#pragma once
// The compiled form of a FilterExpression: a flat postfix program run by a loop over a value stack
// (see evaluator.cc). Compiling once per query resolves variable names to columns, function names
// to functions and literals to a table, and turns trees of any depth into straight code, so
// evaluation never recurses per tree level. Internal to the evaluator.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/value.h"
#include "core/exec/expression/filter_expression.h"
#include "core/exec/expression/functions.h"

namespace tessarn {

// Query variable name -> column index of the input chunk.
using VariableColumns = absl::flat_hash_map<std::string, uint64_t>;

namespace expr {

inline constexpr uint32_t kNoColumn = ~uint32_t{0};
inline constexpr uint32_t kNoProgram = ~uint32_t{0};

enum class Op : uint8_t {
  PushLiteral,      // a: literal
  PushAbsent,
  PushColumn,       // a: column
  PushProperty,     // a: column, b: key
  PropertyCompare,  // a: column, b: key, c: literal, sub: op; pushes Bool or absent
  PushLocal,        // a: local slot (a comprehension's or reduce's variable)
  PushLocalField,   // a: local slot, b: key; the local's map entry
  Binary,           // sub: BinaryOp (not In)
  In,
  Unary,            // sub: UnaryOp
  ValueFunction,    // a: argument count, b: index into functions
  IdOf,             // a: column
  LabelsOf,         // a: column
  TypeOf,           // a: column
  HasLabel,         // a: column; pops the label
  HasLabelLiteral,  // a: column, c: literal (the label, a string constant)
  MakeList,         // a: element count
  MakeMap,          // a: first key, b: entry count (keys are consecutive)
  Index,
  Slice,            // sub: 1 = start given, 2 = end given
  Exists,           // a: index into exists (start column, edge type, end labels, direction)
  Pop,
  Jump,             // a: target
  JumpIfAbsent,     // a: target; the top stays
  CaseTest,         // a: next clause, b: end; pops the condition
  CaseOperandTest,  // a: next clause, b: end; pops the condition, the operand is below it
  Comprehension,    // a: filter program or kNoProgram, b: map program or kNoProgram, c: element slot; pops the list
  Reduce,           // a: step program, b: accumulator slot, c: element slot; pops the list and the initial value
  PropertiesOf,     // a: column, sub: 1 for keys; a node's or edge's properties, else the function on the value
  PropertyExists,   // a: column, b: key; absent for a NULL entity
  EntryExists,      // b: key; pops a map: whether it holds a non-NULL entry (absent for NULL)
};

struct Instr {
  Op op;
  uint8_t sub = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
};

struct ExistsPattern {
  uint32_t column;
  std::optional<std::string> edge_type;
  std::vector<std::string> end_labels;
  Direction direction;
  std::shared_ptr<SubqueryPlan> plan;  // a planned block instead of the one-edge form
};

struct Compiled {
  std::vector<std::vector<Instr>> programs;  // [0] is the expression; others are comprehension parts
  std::vector<Value> literals;
  std::vector<std::string> keys;
  std::vector<ExistsPattern> exists;
  std::vector<const FunctionInfo*> functions;  // value functions called
  std::vector<uint32_t> property_columns;  // columns read by property loads (deduplicated)
  std::vector<uint32_t> property_keys;     // keys read by property loads
  uint8_t record_structures = 0;           // store structures labels/type reads need
  bool walks_adjacency = false;            // has EXISTS: store reads cannot share held locks
  bool reads_entities = false;             // reads whole nodes or edges, which take their own locks
  uint32_t local_count = 0;                // slots for comprehension and reduce variables
};

// Comprehensions nest at most this deep (deeper ones are absent): their parts compile and run one
// level of recursion per nesting level.
inline constexpr uint32_t kMaxComprehensionDepth = 64;

Compiled compile(const FilterExpression& expression, const VariableColumns& variables);

}  // namespace expr
}  // namespace tessarn
