#pragma once
// The operators of expressions: one enumeration from the parser through the logical plan to the
// evaluator, so a new operator is added here and handled where it means something. A member's
// name is its debug text (explain output and messages quote it).

#include <cstdint>
#include <string_view>

namespace tessarn {

// The comparisons come first (is_comparison relies on it).
enum class BinaryOp : uint8_t {
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Or,
  Xor,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Concat,
  StartsWith,
  EndsWith,
  Contains,
  In,
  Like,
  Regex,
  Pow,
};

enum class UnaryOp : uint8_t { Not, Neg, IsNull, IsNotNull };

std::string_view name_of(BinaryOp op);
std::string_view name_of(UnaryOp op);

constexpr bool is_comparison(BinaryOp op) { return op <= BinaryOp::Ge; }

}  // namespace tessarn
