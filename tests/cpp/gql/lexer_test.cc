/*
 * Checks the lexer by running whole inputs to Eof and comparing each token's kind and text against
 * tables. Further tests check the detail text for malformed quoted names, that every keyword maps
 * to its own TokenKind in either case, and the byte offsets, lines and columns in token spans.
 * Each case builds a fresh Lexer over a string and pulls tokens with next_token.
 */
#include "gql/lexer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessarn::gql {
namespace {

// "Kind:text" for every token up to and including Eof.
std::vector<std::string> lex(std::string_view input) {
  Lexer lexer(input);
  std::vector<std::string> out;
  while (true) {
    Token t = lexer.next_token();
    // token_kind_name gives the kind's debug name, such as "LParen", so a whole run compares as
    // one vector and a mismatch prints every token.
    out.push_back(std::string(token_kind_name(t.kind)) + ":" + t.text);
    if (t.kind == TokenKind::Eof) return out;
    // Caps the list at 101 entries, so a lexer that never yields Eof fails the comparison instead
    // of looping forever.
    if (out.size() > 100) return out;
  }
}

using V = std::vector<std::string>;

// Notable rows: "!=" is Error then Eq, and numbers take no exponent, so "1e5" is Integer then
// Identifier. A trailing dot makes a Float ("1." in "1..2"), but a leading one does not. String
// tokens keep their quotes and escapes as written, while quoted names drop their backticks and
// read a doubled backtick as one.
TEST(LexerTest, TokenTable) {
  struct Case {
    std::string input;
    V tokens;
  } cases[] = {
      {"", {"Eof:"}},
      {" \t\r\n \u3000", {"Eof:"}},
      {"match (N:Person)",
       {"Match:match", "LParen:(", "Identifier:N", "Colon::", "Identifier:Person", "RParen:)", "Eof:"}},
      {"<> <= <- >= -> -- ||",
       {"Ne:<>", "Le:<=", "LeftArrow:<-", "Ge:>=", "Arrow:->", "DoubleDash:--", "Concat:||", "Eof:"}},
      {"<--", {"LeftArrow:<-", "Minus:-", "Eof:"}},
      {"-->", {"DoubleDash:--", "Gt:>", "Eof:"}},
      {"!=", {"Error:!", "Eq:=", "Eof:"}},
      {"|", {"Error:|", "Eof:"}},
      {"< > = + - * / % , . : [ ] { } ( )",
       {"Lt:<", "Gt:>", "Eq:=", "Plus:+", "Minus:-", "Star:*", "Slash:/", "Percent:%", "Comma:,", "Dot:.",
        "Colon::", "LBracket:[", "RBracket:]", "LBrace:{", "RBrace:}", "LParen:(", "RParen:)", "Eof:"}},
      {"12abc", {"Integer:12", "Identifier:abc", "Eof:"}},
      {"3.14", {"Float:3.14", "Eof:"}},
      {"1..2", {"Float:1.", "Dot:.", "Integer:2", "Eof:"}},
      {".5", {"Dot:.", "Integer:5", "Eof:"}},
      {"1e5", {"Integer:1", "Identifier:e5", "Eof:"}},
      {R"('it\'s')", {R"(String:'it\'s')", "Eof:"}},
      {R"("say \"hi\" 'x'")", {R"(String:"say \"hi\" 'x'")", "Eof:"}},
      {"'abc", {"Error:'abc", "Eof:"}},
      {"'a\\", {"Error:'a\\", "Eof:"}},
      {"'Zoë' \"東京\"", {"String:'Zoë'", "String:\"東京\"", "Eof:"}},
      {"é", {"Error:é", "Eof:"}},
      {"$name $_x1", {"Parameter:$name", "Parameter:$_x1", "Eof:"}},
      {"$1", {"Error:$", "Integer:1", "Eof:"}},
      {"$", {"Error:$", "Eof:"}},
      {"// x", {"Slash:/", "Slash:/", "Identifier:x", "Eof:"}},
      {";", {"Error:;", "Eof:"}},
      {"_a1 a_b", {"Identifier:_a1", "Identifier:a_b", "Eof:"}},
      {"node Type EDGE end In iS as By sEt CALL",
       {"Node:node", "Type:Type", "Edge:EDGE", "End:end", "In:In", "Is:iS", "As:as", "By:By", "Set:sEt",
        "Call:CALL", "Eof:"}},
      {"nodes matches x", {"Identifier:nodes", "Identifier:matches", "Identifier:x", "Eof:"}},
      // Quoted names: the text is the name, a doubled backtick is one, a keyword is just a name.
      {"`my key` `a``b` `match` `MATCH`",
       {"Identifier:my key", "Identifier:a`b", "Identifier:match", "Identifier:MATCH", "Eof:"}},
      {"````", {"Identifier:`", "Eof:"}},
      {"`東京`.`x y`", {"Identifier:東京", "Dot:.", "Identifier:x y", "Eof:"}},
      {"`a`b`c`", {"Identifier:a", "Identifier:b", "Identifier:c", "Eof:"}},
      {"`a\\` `'\"`", {"Identifier:a\\", "Identifier:'\"", "Eof:"}},
      {"``", {"Error:``", "Eof:"}},
      {"`` x", {"Error:``", "Identifier:x", "Eof:"}},
      {"`abc", {"Error:`abc", "Eof:"}},
      {"```", {"Error:```", "Eof:"}},
      {"`a`` b", {"Error:`a`` b", "Eof:"}},
  };
  // Streaming the input names the failing row; otherwise only the two vectors would be reported.
  for (const Case& c : cases) EXPECT_EQ(lex(c.input), c.tokens) << c.input;
}

// Only the first token is checked, so "`` `x`" shows that the empty name is reported even when a
// valid name follows it.
TEST(LexerTest, ErrorDetailExplainsMalformedQuotedNames) {
  struct Case {
    std::string input, detail;  // detail for the first token
  } cases[] = {
      {"``", "Empty quoted name"},
      {"`` `x`", "Empty quoted name"},
      {"`", "Unterminated quoted name"},
      {"`abc", "Unterminated quoted name"},
      {"```", "Unterminated quoted name"},
      {"`a``", "Unterminated quoted name"},
      // Well-formed names and other Error tokens have nothing to add.
      {"`a`", ""},
      {"````", ""},
      {"'abc", ""},
      {"|", ""},
  };
  for (const Case& c : cases) {
    Lexer lexer(c.input);
    EXPECT_EQ(error_detail(lexer.next_token()), c.detail) << c.input;
  }
}

TEST(LexerTest, EveryKeywordInAnyCase) {
  // The first 38 TokenKind values must be these keywords in exactly this order, because the loop
  // compares static_cast<int>(kind) with the array index.
  const char* keywords[] = {"MATCH",  "RETURN", "WHERE", "AND",      "OR",    "NOT",   "INSERT",   "DELETE",
                            "SET",    "CREATE", "NODE",  "EDGE",     "TYPE",  "AS",    "DISTINCT", "ORDER",
                            "BY",     "ASC",    "DESC",  "SKIP",     "LIMIT", "NULL",  "TRUE",     "FALSE",
                            "DETACH", "CALL",   "YIELD", "IN",       "LIKE",  "IS",    "CASE",     "WHEN",
                            "THEN",   "ELSE",   "END",   "OPTIONAL", "WITH",  "EXISTS"};
  // Keeps the array in step with the bound 38 that is written out in the loop below.
  ASSERT_EQ(std::size(keywords), 38u);
  for (int i = 0; i < 38; ++i) {
    std::string lower(keywords[i]);
    // Each keyword is lexed twice, as listed in upper case and again lowered, so "MATCH" and
    // "match" must both give kind 0.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
    for (const std::string& text : {std::string(keywords[i]), lower}) {
      Lexer lexer(text);
      Token t = lexer.next_token();
      EXPECT_EQ(static_cast<int>(t.kind), i) << text;
      EXPECT_EQ(t.text, text);
      // Quoted, it is a name.
      std::string quoted_text = "`" + text + "`";
      Lexer quoted(quoted_text);
      Token q = quoted.next_token();
      EXPECT_EQ(q.kind, TokenKind::Identifier) << text;
      EXPECT_EQ(q.text, text);
    }
    EXPECT_TRUE(is_keyword(static_cast<TokenKind>(i)));
    // The member's debug name is the keyword in capitalised form.
    std::string name(token_kind_name(static_cast<TokenKind>(i)));
    // The debug name upper-cased must equal the keyword, for example "Match" becomes "MATCH".
    for (char& ch : name) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(name, keywords[i]);
  }
  // Every kind after the keywords, up to kTokenKindCount, must report not being a keyword.
  for (int i = 38; i < kTokenKindCount; ++i) EXPECT_FALSE(is_keyword(static_cast<TokenKind>(i)));
}

TEST(LexerTest, SpansCountBytesAndCharacters) {
  {
    Lexer lexer("a\n  b");
    Token a = lexer.next_token();
    Token b = lexer.next_token();
    // SourceSpan holds {start byte, end byte exclusive, line, column}, with lines and columns
    // counted from 1.
    EXPECT_EQ(a.span, (SourceSpan{0, 1, 1, 1}));
    EXPECT_EQ(b.span, (SourceSpan{4, 5, 2, 3}));
    Token eof = lexer.next_token();
    // Eof is an empty span at the end of input, one column past b.
    EXPECT_EQ(eof.span, (SourceSpan{5, 5, 2, 4}));
    // Eof repeats.
    EXPECT_EQ(lexer.next_token().kind, TokenKind::Eof);
    EXPECT_EQ(lexer.next_token().span, eof.span);
  }
  {
    Lexer lexer("");
    EXPECT_EQ(lexer.next_token().span, (SourceSpan{0, 0, 1, 1}));
  }
  {
    // Multi-byte characters: offsets in bytes, columns in characters; a line feed inside a string
    // literal moves the column, not the line; a carriage return is ordinary white space.
    Lexer lexer("'é\n' \r\u00a0x é");
    Token s = lexer.next_token();
    EXPECT_EQ(s.kind, TokenKind::String);
    // Bytes: quote 0, é 1 and 2, line feed 3, quote 4, so the string spans 0 to 5.
    EXPECT_EQ(s.span, (SourceSpan{0, 5, 1, 1}));
    Token x = lexer.next_token();
    // Space 5, carriage return 6, and the two-byte U+00A0 at 7 and 8 are skipped, putting x at
    // byte 9. x is at column 8 because each character, including the line feed, took one column.
    EXPECT_EQ(x.span, (SourceSpan{9, 10, 1, 8}));
    Token e = lexer.next_token();
    EXPECT_EQ(e.kind, TokenKind::Error);
    // An unquoted é is one Error token covering both of its bytes, at column 10.
    EXPECT_EQ(e.span, (SourceSpan{11, 13, 1, 10}));
  }
  {
    // A quoted name's span covers its backticks, counted like any other characters.
    Lexer lexer("`é``x` y");
    Token q = lexer.next_token();
    EXPECT_EQ(q.text, "é`x");
    // Backtick 0, é 1 and 2, doubled backtick 3 and 4, x 5, backtick 6: the span runs from 0 to 7.
    EXPECT_EQ(q.span, (SourceSpan{0, 7, 1, 1}));
    // The space at byte 7 is column 7, so y starts at byte 8, column 8.
    EXPECT_EQ(lexer.next_token().span, (SourceSpan{8, 9, 1, 8}));
  }
  {
    Lexer lexer("ab");
    // current_char reads the character at the cursor. scan_identifier then consumes all of "ab"
    // and returns its kind, which leaves the cursor at the end.
    EXPECT_EQ(lexer.current_char(), std::optional<char32_t>('a'));
    EXPECT_EQ(lexer.scan_identifier(), TokenKind::Identifier);
    EXPECT_EQ(lexer.current_char(), std::nullopt);
  }
}

}  // namespace
}  // namespace tessarn::gql
