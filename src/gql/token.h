#pragma once
// Tokens of the GQL dialect. A kind's name is also its debug text, which parser messages quote
// ("Expected RParen"), so the names and their order are part of the external behaviour.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessarn::gql {

enum class TokenKind : uint8_t {
  // Keywords, written as the member name in capitals (any case in the text).
  Match,
  Return,
  Where,
  And,
  Or,
  Not,
  Insert,
  Delete,
  Set,
  Create,
  Node,
  Edge,
  Type,
  As,
  Distinct,
  Order,
  By,
  Asc,
  Desc,
  Skip,
  Limit,
  Null,
  True,
  False,
  Detach,
  Call,
  Yield,
  In,
  Like,
  Is,
  Case,
  When,
  Then,
  Else,
  End,
  Optional,
  With,
  Exists,
  // Literals and names.
  Integer,
  Float,
  String,
  Identifier,
  // Operators and punctuation.
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Concat,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Colon,
  Comma,
  Dot,
  Arrow,
  LeftArrow,
  DoubleDash,
  Parameter,
  Eof,
  Error,
};

inline constexpr int kTokenKindCount = 69;
static_assert(static_cast<int>(TokenKind::Error) + 1 == kTokenKindCount);

// The member's name, e.g. "RParen", "Match".
std::string_view token_kind_name(TokenKind kind);

// Keywords come first in TokenKind; outside expressions any of them can still serve as a name
// (n.type, {end: 1}, (n:Node), AS order).
constexpr bool is_keyword(TokenKind kind) { return kind <= TokenKind::Exists; }

// One token: its kind, an owned copy of its exact source text (empty for Eof) and its span. For a
// quoted name (`my key`, kind Identifier) `text` holds the name rather than the source: without the
// backticks, and with each doubled backtick read as one. The span still covers the quotes.
struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;
  SourceSpan span;
};

}  // namespace tessarn::gql
