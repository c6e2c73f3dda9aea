#pragma once
// The GQL parser: hand-written recursive descent with one token of look-ahead. Turns one query
// text into one Statement or into a syntax error pointing at the offending token (with the whole
// text as source, so the error renders its caret diagram). Knows nothing of the store or of
// variables; it checks only the shape of the text. The statement must be the whole text (one
// trailing ";" aside).

#include <string_view>

#include "gql/ast.h"
#include "gql/lexer.h"
#include "common/result.h"

namespace tessarn::gql {

// Expressions nested deeper than this (parentheses, brackets, NOT, calls, EXISTS blocks) fail with
// "Query nested too deeply" instead of exhausting the stack. The parser descends through several
// rules per level (about 7 KB of stack in a release build), and queries run on threads with as
// little as 512 KiB of stack, so the cap stays well below what such a stack holds.
inline constexpr int kMaxNestingDepth = 64;

// Every clause, pattern, edge and DELETE name adds operators on top of each other in the plan, so
// their total is capped as well: past it the parser fails with "Query too large" rather than
// building a plan deep enough to exhaust the stack in later stages.
inline constexpr int kMaxQueryParts = 2000;

class Parser {
 public:
  // Borrows `source` for its lifetime and reads the first token.
  explicit Parser(std::string_view source);

  Result<Statement> parse();

  Result<MatchClause> parse_match_clause();
  Result<WhereClause> parse_where_clause();
  Result<ReturnClause> parse_return_clause();
  Result<ReturnItem> parse_return_item();
  Result<OrderByItem> parse_order_item();
  Result<Pattern> parse_pattern();
  Result<PathPattern> parse_path();
  Result<Pattern> search_pattern(std::string_view name, std::optional<std::string> path_variable);
  Result<NodePattern> parse_node_pattern();
  Result<std::vector<PropertyDefinition>> parse_property_definitions();

  Result<Expression> parse_expression();
  Result<Expression> continue_xor(Expression left);
  Result<Expression> parse_and_expression();
  Result<Expression> parse_not_expression();
  Result<Expression> parse_comparison_expression();
  bool at_predicate() const;
  bool at_regex() const;
  Result<Expression> continue_predicates(Expression left);
  Result<Expression> parse_additive_expression();
  Result<Expression> parse_multiplicative_expression();
  Result<Expression> continue_power(Expression left);
  Result<Expression> parse_unary_expression();
  Result<Expression> parse_primary_expression();

  const Token& current() const { return current_; }

 private:
  void advance() {
    previous_end_ = current_.span.end;
    current_ = lexer_.next_token();
  }
  bool at(TokenKind kind) const { return current_.kind == kind; }
  // Where a name is expected after "." or ":", as a map key or an alias: any keyword is a name too.
  bool at_name() const { return at(TokenKind::Identifier) || is_keyword(current_.kind); }
  Status expect(TokenKind kind);
  // A syntax error at the current token, carrying the whole query text.
  Error error(std::string message) const;

  Result<Statement> parse_statement();
  Result<QueryStatement> parse_query();
  Result<QueryStatement> parse_single_query();
  Status parse_projection_items(bool& star, std::vector<ReturnItem>& items);
  Status parse_order_skip_limit(std::optional<OrderByClause>& order, std::optional<Expression>& skip,
                                std::optional<Expression>& limit);
  Result<CreateClause> parse_create_clause();
  Result<std::vector<SetItem>> parse_set_items();
  Result<RemoveClause> parse_remove_clause();
  Result<DeleteClause> parse_delete_clause();
  Result<MergeClause> parse_merge_clause();
  Result<WithClause> parse_with_clause();
  Result<UnwindClause> parse_unwind_clause();
  Result<Statement> parse_insert();
  Result<Statement> parse_delete();
  Result<Statement> parse_create_type();
  Result<Statement> parse_index_statement();
  Result<EdgePattern> parse_edge();
  Status parse_edge_body(EdgePattern& edge);
  Status parse_hop_range(EdgePattern& edge);
  // The largest bound a variable-length edge may name.
  static constexpr uint32_t kMaxHops = 1'000'000;
  Result<std::vector<std::pair<std::string, Expression>>> parse_property_map();
  // NOT <not-level expression>, at a NOT.
  [[gnu::noinline]] Result<Expression> parse_negation();
  Result<Expression> parse_identifier_expression();
  Result<Expression> parse_exists();
  Result<Expression> parse_case();
  Result<std::vector<Expression>> parse_expression_list(TokenKind close);
  Result<Expression> continue_postfix(Expression base);
  // Split from parse_primary_expression, and kept out of line, so the frames every nesting level
  // passes through stay small.
  [[gnu::noinline]] Result<Expression> parse_atom();
  [[gnu::noinline]] void apply_postfix(Result<Expression>& atom);
  [[gnu::noinline]] Result<Expression> parse_pattern_or_parenthesised();
  [[gnu::noinline]] Result<std::optional<Expression>> try_pattern_predicate();
  bool pattern_start() const;
  TokenKind next_kind() const;
  Result<Expression> parse_comprehension(ListForm form);
  Result<Expression> parse_reduce();
  Result<Expression> parse_map_projection(std::string variable);
  // Whether the token after the current one is of `kind` (reads ahead on a copy of the lexer).
  bool next_is(TokenKind kind) const;
  bool take_range_dots();
  bool at_property_dot() const;

  // Counts the nesting of recursive expression rules; see kMaxNestingDepth.
  Status enter_nested();
  void leave_nested() { --depth_; }
  // Counts `n` plan parts (see kMaxQueryParts).
  Status add_parts(int n);

  std::string_view source_;
  Lexer lexer_;
  Token current_;
  uint64_t previous_end_ = 0;  // end of the last consumed token, to cut item texts from source_
  int depth_ = 0;
  int parts_ = 0;
  bool range_dot_taken_ = false;  // a number just read took the first dot of ".."
  bool trying_pattern_ = false;   // inside try_pattern_predicate
};

}  // namespace tessarn::gql
