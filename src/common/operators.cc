/*
 * Maps each operator to its debug text by using the enumerator's numeric value as an index into a
 * fixed table, so each table must list its names in the enumeration's declaration order.
 */
#include "common/operators.h"

#include <array>

namespace tessarn {

std::string_view name_of(UnaryOp op) {
  static constexpr std::array<std::string_view, 4> kNames = {"Not", "Neg", "IsNull", "IsNotNull"};
  return kNames[static_cast<size_t>(op)];
}

std::string_view name_of(BinaryOp op) {
  static constexpr std::array<std::string_view, 22> kNames = {
      "Eq",  "Ne",  "Lt",  "Le",     "Gt",         "Ge",       "And",      "Or", "Xor",  "Add",   "Sub",
      "Mul", "Div", "Mod", "Concat", "StartsWith", "EndsWith", "Contains", "In", "Like", "Regex", "Pow"};
  return kNames[static_cast<size_t>(op)];
}

}  // namespace tessarn
