/*
 * Scans UTF-8 query text into tokens, one per next_token call, so the parser consumes them as it
 * goes. Each call skips Unicode white space and records the token's byte span, line and column. It
 * then dispatches on the first byte, either to a one- or two-character symbol or to a scanner for
 * strings, quoted names, parameters, numbers or names. Names become keywords through a
 * case-insensitive lookup, and any other character becomes a one-character Error token whose text
 * the parser can still match. Position, line and column are the only state, so a copied Lexer
 * scans ahead without moving the original.
 */
#include "gql/lexer.h"

namespace tessarn::gql {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Case-insensitive comparison of a scanned name with a keyword written in capitals.
bool equals_keyword(std::string_view name, std::string_view keyword) {
  // Precondition: name is at least as long as keyword, which classify_name ensures by only
  // comparing names of exactly the keyword's length. Only name is upper-cased, so keyword must be
  // written in capitals.
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

// Keywords grouped by length, so no table is built at run time and a name is compared with at
// most fourteen candidates.
TokenKind classify_name(std::string_view name) {
  struct Keyword {
    std::string_view text;
    TokenKind kind;
  };
  using K = TokenKind;
  auto match_any = [&](std::initializer_list<Keyword> candidates) {
    for (const Keyword& k : candidates) {
      if (equals_keyword(name, k.text)) return k.kind;
    }
    return K::Identifier;
  };
  // Lengths 7 and above 8 hold no keyword. Words such as UNWIND, MERGE, UNION and XOR are in no
  // list, so they come out as Identifier and the parser recognises them by their text.
  switch (name.size()) {
    case 2:
      return match_any({{"OR", K::Or}, {"AS", K::As}, {"BY", K::By}, {"IN", K::In}, {"IS", K::Is}});
    case 3:
      return match_any({{"AND", K::And}, {"NOT", K::Not}, {"SET", K::Set}, {"ASC", K::Asc}, {"END", K::End}});
    case 4:
      return match_any({{"NODE", K::Node},
                        {"EDGE", K::Edge},
                        {"TYPE", K::Type},
                        {"DESC", K::Desc},
                        {"SKIP", K::Skip},
                        {"NULL", K::Null},
                        {"TRUE", K::True},
                        {"CALL", K::Call},
                        {"LIKE", K::Like},
                        {"CASE", K::Case},
                        {"WHEN", K::When},
                        {"THEN", K::Then},
                        {"ELSE", K::Else},
                        {"WITH", K::With}});
    case 5:
      return match_any({{"MATCH", K::Match},
                        {"WHERE", K::Where},
                        {"ORDER", K::Order},
                        {"LIMIT", K::Limit},
                        {"FALSE", K::False},
                        {"YIELD", K::Yield}});
    case 6:
      return match_any({{"RETURN", K::Return},
                        {"INSERT", K::Insert},
                        {"DELETE", K::Delete},
                        {"CREATE", K::Create},
                        {"DETACH", K::Detach},
                        {"EXISTS", K::Exists}});
    case 8:
      return match_any({{"DISTINCT", K::Distinct}, {"OPTIONAL", K::Optional}});
    default:
      return K::Identifier;
  }
}

}  // namespace

// A malformed quoted name is the only Error token that starts with a backtick. Its text is the
// source, and "``" can only be an empty name (a second backtick at the end closes the name).
std::string_view error_detail(const Token& token) {
  if (token.kind != TokenKind::Error || token.text.empty() || token.text[0] != '`') return {};
  return token.text == "``" ? "Empty quoted name" : "Unterminated quoted name";
}

size_t Lexer::char_length() const {
  // The UTF-8 length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
  // 1110xxxx gives 3 and 11110xxx gives 4; a continuation byte or any other lead gives 1. For "é"
  // (0xC3 0xA9), 0xC3 >> 5 is 6, so the length is 2.
  auto lead = static_cast<unsigned char>(input_[position_]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 1;
  // A sequence cut off by the end of input, or one whose later bytes are not all 10xxxxxx, counts
  // as a single byte. Scanning therefore always moves forward and never reads past the input.
  if (position_ + length > input_.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(input_[position_ + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

std::optional<char32_t> Lexer::current_char() const {
  if (at_end()) return std::nullopt;
  size_t length = char_length();
  auto lead = static_cast<unsigned char>(input_[position_]);
  if (length == 1) return lead;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
  // four. Each continuation byte then adds six bits, so 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i)
    c = (c << 6) | (static_cast<unsigned char>(input_[position_ + i]) & 0x3F);
  return c;
}

void Lexer::advance() {
  position_ += char_length();
  // The column counts characters, not bytes, so a two-byte "é" moves it by one; lines are counted
  // only in skip_white_space.
  ++column_;
}

void Lexer::skip_white_space() {
  while (!at_end()) {
    auto lead = static_cast<unsigned char>(input_[position_]);
    // Fast path: ASCII that is not white space ends the run.
    if (lead < 0x80 && lead != ' ' && (lead < 0x09 || lead > 0x0D)) return;
    char32_t c = *current_char();
    if (!is_white_space(c)) return;
    // Only "\n" starts a new line. In "\r\n" the "\r" just advances the column before the "\n"
    // resets it, and other separators such as U+2028 are skipped without counting a line.
    if (c == '\n') {
      position_ += 1;
      ++line_;
      column_ = 1;
    } else {
      advance();
    }
  }
}

Token Lexer::next_token() {
  skip_white_space();
  Token token;
  token.span.start = position_;
  token.span.line = line_;
  token.span.column = column_;
  if (at_end()) {
    token.kind = TokenKind::Eof;
    token.span.end = position_;
    return token;
  }
  using K = TokenKind;
  // Dispatch looks only at the first byte. The lead byte of a multi-byte character matches no
  // case, and advance then makes the whole character one Error token.
  char c = input_[position_];
  auto single = [&](K kind) {
    advance();
    return kind;
  };
  // Consumes two characters when the second is `next`, else one.
  auto pair = [&](char next, K two, K one) {
    advance();
    if (!at_end() && input_[position_] == next) {
      advance();
      return two;
    }
    return one;
  };
  K kind;
  std::string quoted_name;
  switch (c) {
    case '`':
      kind = scan_quoted_name(quoted_name);
      break;
    case '"':
    case '\'':
      kind = scan_string();
      break;
    case '$':
      kind = scan_parameter();
      break;
    case '%':
      kind = single(K::Percent);
      break;
    case '(':
      kind = single(K::LParen);
      break;
    case ')':
      kind = single(K::RParen);
      break;
    case '*':
      kind = single(K::Star);
      break;
    case '+':
      kind = single(K::Plus);
      break;
    case ',':
      kind = single(K::Comma);
      break;
    case '.':
      kind = single(K::Dot);
      break;
    case '/':
      kind = single(K::Slash);
      break;
    case ':':
      kind = single(K::Colon);
      break;
    case '=':
      kind = single(K::Eq);
      break;
    case '[':
      kind = single(K::LBracket);
      break;
    case ']':
      kind = single(K::RBracket);
      break;
    case '{':
      kind = single(K::LBrace);
      break;
    case '}':
      kind = single(K::RBrace);
      break;
    case '-':
      // "->" is Arrow and "--" is DoubleDash, so "-->" comes out as DoubleDash then Gt, which the
      // parser's edge rule puts back together.
      advance();
      if (peek_byte(0) == '>') {
        kind = single(K::Arrow);
      } else if (peek_byte(0) == '-') {
        kind = single(K::DoubleDash);
      } else {
        kind = K::Minus;
      }
      break;
    case '<':
      // "<-" is LeftArrow whatever follows it, so "<--" lexes as LeftArrow then Minus, and "<->"
      // as LeftArrow then Gt.
      advance();
      if (peek_byte(0) == '>') {
        kind = single(K::Ne);
      } else if (peek_byte(0) == '=') {
        kind = single(K::Le);
      } else if (peek_byte(0) == '-') {
        kind = single(K::LeftArrow);
      } else {
        kind = K::Lt;
      }
      break;
    case '>':
      kind = pair('=', K::Ge, K::Gt);
      break;
    case '|':
      // A lone "|" becomes an Error token with the text "|". The parser matches it by that text
      // for edge-type alternatives and list maps, as it does "^", "~" and ";" from the default
      // branch.
      kind = pair('|', K::Concat, K::Error);
      break;
    default:
      if (is_ascii_digit(c)) {
        kind = scan_number();
      } else if (is_ascii_letter(c) || c == '_') {
        kind = scan_identifier();
      } else {
        kind = single(K::Error);
      }
  }
  token.kind = kind;
  token.span.end = position_;
  // Only a well-formed quoted name carries its unescaped text; an Error token that starts with a
  // backtick keeps the raw source, which error_detail inspects.
  if (c == '`' && kind == K::Identifier) {
    token.text = std::move(quoted_name);
  } else {
    token.text.assign(input_.substr(token.span.start, position_ - token.span.start));
  }
  return token;
}

TokenKind Lexer::scan_string() {
  // Either quote opens a literal that only the same quote closes, so 'a"b' is one string. The
  // token text is the raw source, with quotes and backslashes included.
  char quote = input_[position_];
  advance();
  while (!at_end()) {
    char c = input_[position_];
    if (c == quote) {
      advance();
      return TokenKind::String;
    }
    advance();
    // A backslash takes the next character with it, so an escaped quote does not close the literal.
    if (c == '\\' && !at_end()) advance();
  }
  return TokenKind::Error;
}

TokenKind Lexer::scan_quoted_name(std::string& name) {
  advance();  // opening backtick
  uint64_t segment = position_;
  while (!at_end()) {
    if (input_[position_] != '`') {
      advance();
      continue;
    }
    name.append(input_.substr(segment, position_ - segment));
    advance();
    // Example "`a``b`": at the doubled backtick the segment "a" is appended and the second
    // backtick starts the next segment. At the closing backtick "`b" is appended, giving a`b.
    if (peek_byte(0) != '`') return name.empty() ? TokenKind::Error : TokenKind::Identifier;
    // A doubled backtick stands for one: the second starts the next segment.
    segment = position_;
    advance();
  }
  return TokenKind::Error;
}

TokenKind Lexer::scan_parameter() {
  advance();  // "$"
  char c = peek_byte(0);
  // "$" followed by a digit, or by nothing, yields an Error token covering only the "$".
  if (at_end() || !(is_ascii_letter(c) || c == '_')) return TokenKind::Error;
  while (!at_end() && is_name_char(input_[position_])) advance();
  return TokenKind::Parameter;
}

TokenKind Lexer::scan_number() {
  while (!at_end() && is_ascii_digit(input_[position_])) advance();
  // No sign or exponent is read, and a trailing "." alone makes a Float. So "1." is a Float, and
  // "1..3" lexes as "1.", "." and "3", which the parser reads back as a range.
  if (!at_end() && input_[position_] == '.') {
    advance();
    while (!at_end() && is_ascii_digit(input_[position_])) advance();
    return TokenKind::Float;
  }
  return TokenKind::Integer;
}

TokenKind Lexer::scan_identifier() {
  uint64_t start = position_;
  while (!at_end() && is_name_char(input_[position_])) advance();
  return classify_name(input_.substr(start, position_ - start));
}

}  // namespace tessarn::gql
