/*
 * Maps each TokenKind to its member name through a table indexed by the kind's underlying value,
 * so token_kind_name is a single array lookup.
 */
#include "gql/token.h"

#include <array>

namespace tessarn::gql {

namespace {

// Entries follow TokenKind's order exactly, because the kind's value is the index; an extra entry
// fails to compile, while a missing one would leave the last kinds without names.
constexpr std::array<std::string_view, kTokenKindCount> kNames = {
    "Match",  "Return",    "Where",      "And",       "Or",     "Not",        "Insert", "Delete",  "Set",
    "Create", "Node",      "Edge",       "Type",      "As",     "Distinct",   "Order",  "By",      "Asc",
    "Desc",   "Skip",      "Limit",      "Null",      "True",   "False",      "Detach", "Call",    "Yield",
    "In",     "Like",      "Is",         "Case",      "When",   "Then",       "Else",   "End",     "Optional",
    "With",   "Exists",    "Integer",    "Float",     "String", "Identifier", "Eq",     "Ne",      "Lt",
    "Le",     "Gt",        "Ge",         "Plus",      "Minus",  "Star",       "Slash",  "Percent", "Concat",
    "LParen", "RParen",    "LBracket",   "RBracket",  "LBrace", "RBrace",     "Colon",  "Comma",   "Dot",
    "Arrow",  "LeftArrow", "DoubleDash", "Parameter", "Eof",    "Error",
};

}  // namespace

// The cast gives the kind's position in the enum: Match is 0 and Error is 68.
std::string_view token_kind_name(TokenKind kind) { return kNames[static_cast<size_t>(kind)]; }

}  // namespace tessarn::gql
