#pragma once
// The GQL lexer: turns query text into tokens one at a time, on demand, so a query is scanned once,
// in step with parsing. It never fails: anything it cannot classify becomes an Error token, which
// the parser rejects (with the lexer's own explanation when error_detail() has one). Borrows the
// text for its lifetime.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gql/token.h"

namespace tessarn::gql {

// Why an Error token is malformed, when the lexer can say more than "unexpected text" ("Empty quoted
// name", "Unterminated quoted name"); empty otherwise.
std::string_view error_detail(const Token& token);

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // Skips white space and reads one token; at the end returns Eof (again on every further call).
  Token next_token();

  // The character (code point) at the current position, or nullopt at the end.
  std::optional<char32_t> current_char() const;
  // Called on the first digit: consumes digits [ "." digits ]; returns Integer or Float.
  TokenKind scan_number();
  // Called on the first letter or "_": consumes the name; returns a keyword kind or Identifier.
  TokenKind scan_identifier();

  uint64_t position() const { return position_; }
  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }

 private:
  // Byte length of the character at `position_` (1 for a malformed byte).
  size_t char_length() const;
  // Moves past one character: the position by its byte length, the column by one.
  void advance();
  bool at_end() const { return position_ >= input_.size(); }
  char peek_byte(size_t ahead) const {
    return position_ + ahead < input_.size() ? input_[position_ + ahead] : '\0';
  }
  void skip_white_space();
  TokenKind scan_string();
  TokenKind scan_parameter();
  // Called on the opening backtick: consumes the quoted name and stores it, unescaped, in `name`;
  // returns Identifier, or Error when the name is empty or never closed.
  TokenKind scan_quoted_name(std::string& name);

  std::string_view input_;
  uint64_t position_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

}  // namespace tessarn::gql
