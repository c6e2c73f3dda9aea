/*
 * Builds a Statement from query text by recursive descent over tokens pulled one at a time from a
 * Lexer. current_ is the single token of look-ahead; deeper look-ahead scans on a throwaway copy
 * of the lexer. Each rule consumes what it recognises and returns a Result whose error carries the
 * current token's span and the whole source. Two counters bound the work: depth_ counts open
 * nesting levels (raised by enter_nested, lowered by NestingGuard), and parts_ counts the pieces a
 * plan will need, through add_parts. range_dot_taken_ carries the split lexing of "1..3" from
 * parse_atom to the slice rules, and try_pattern_predicate backtracks by saving and restoring all
 * of this state.
 */
#include "gql/parser.h"

#include <charconv>
#include <cstdlib>

namespace tessarn::gql {

namespace {

// Releases a nesting level when the rule that entered it returns, on every path.
class NestingGuard {
 public:
  // Construct a guard only after enter_nested has succeeded: a failed enter_nested has not raised
  // depth_, so no guard may lower it.
  explicit NestingGuard(int& depth) : depth_(depth) {}
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  int& depth_;
};

// Boxes both operands. Every loop that folds an operator chain left to right uses it, so "a - b -
// c" becomes Sub(Sub(a, b), c).
Expression make_binary(BinaryOp op, Expression left, Expression right) {
  return Expression(BinaryExpr{op, std::make_unique<Expression>(std::move(left)),
                               std::make_unique<Expression>(std::move(right))});
}

// Clause spans carry byte offsets only; line and column are fixed at 1.
SourceSpan clause_span(uint64_t start, uint64_t end) { return SourceSpan{start, end, 1, 1}; }

// A name compared with a word in capitals, in any case.
bool same_word(std::string_view name, std::string_view word) {
  // The length is checked first, so unlike the lexer's keyword test this accepts names of any
  // length.
  if (name.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// Words that are keywords only where they can start a clause or an operator (UNWIND, XOR, STARTS,
// ENDS, CONTAINS), so they stay usable as names everywhere else. `word` is in capitals.
bool is_word(const Token& token, std::string_view word) {
  return token.kind == TokenKind::Identifier && same_word(token.text, word);
}

bool is_unwind(const Token& token) { return is_word(token, "UNWIND"); }

// A reading clause cannot follow a writing one without a WITH between them.
bool is_writing(const QueryClause& clause) {
  // Any clause other than MATCH, WITH or UNWIND counts as writing, so a clause kind added to
  // QueryClause is treated as writing unless it is listed here.
  return !std::holds_alternative<MatchClause>(clause) && !std::holds_alternative<WithClause>(clause) &&
         !std::holds_alternative<UnwindClause>(clause);
}

bool is_symbol(const Token& token, std::string_view symbol) {
  // Symbols the lexer has no kind for ("|", "^", ";") reach the parser as Error tokens holding
  // that one character.
  return token.kind == TokenKind::Error && token.text == symbol;
}

}  // namespace

// Reads the first token, so current_ is valid before any rule runs.
Parser::Parser(std::string_view source) : source_(source), lexer_(source) { advance(); }

Error Parser::error(std::string message) const {
  // No rule accepts a malformed quoted name, so whichever rule stops at one explains it instead of
  // naming what it expected.
  if (std::string_view detail = error_detail(current_); !detail.empty()) message = detail;
  // The span is that of the current token, where parsing stopped, not the start of the rule that
  // failed.
  return Error::query(QueryError(QueryErrorKind::Syntax, std::move(message))
                          .with_span(current_.span)
                          .with_source(std::string(source_)));
}

Status Parser::expect(TokenKind kind) {
  if (!at(kind)) return error("Expected " + std::string(token_kind_name(kind)));
  advance();
  return {};
}

Status Parser::enter_nested() {
  // The check comes before the increment, so a limit of N allows N open levels. Each success must
  // be paired with a NestingGuard on the caller's frame.
  if (depth_ >= kMaxNestingDepth) return error("Query nested too deeply");
  ++depth_;
  return {};
}

Status Parser::add_parts(int n) {
  // The count is raised before the check, so it only ever grows; try_pattern_predicate is the one
  // place that winds it back.
  parts_ += n;
  if (parts_ > kMaxQueryParts) return error("Query too large");
  return {};
}

// A statement must be the whole text: after it only one optional ";" may follow, so trailing
// clauses (a WHERE after RETURN, a SKIP after LIMIT, ".c" after "a.b") are refused, not dropped.
Result<Statement> Parser::parse() {
  TESSARN_ASSIGN_OR_RETURN(Statement statement, parse_statement());
  // ";" has no token kind and arrives as an Error token with that text. A second ";" is left over
  // and fails the Eof check.
  if (at(TokenKind::Error) && current_.text == ";") advance();
  if (!at(TokenKind::Eof)) return error("Expected end of query");
  return statement;
}

Result<Statement> Parser::parse_statement() {
  // DROP, UNWIND and MERGE are not lexer keywords, so they are matched by their text before the
  // switch on token kinds.
  if (is_word(current_, "DROP")) return parse_index_statement();
  if (is_unwind(current_) || is_word(current_, "MERGE")) {
    TESSARN_ASSIGN_OR_RETURN(QueryStatement query, parse_query());
    return Statement(std::move(query));
  }
  switch (current_.kind) {
    case TokenKind::Match:
    case TokenKind::Optional:
    case TokenKind::With:
    case TokenKind::Return: {
      TESSARN_ASSIGN_OR_RETURN(QueryStatement query, parse_query());
      return Statement(std::move(query));
    }
    case TokenKind::Insert:
      return parse_insert();
    case TokenKind::Delete:
      return parse_delete();
    case TokenKind::Create: {
      // CREATE can start a type definition, an index or a CREATE clause. The token after it is
      // read from a copy of the lexer, so current_ stays on CREATE for whichever rule runs.
      Lexer ahead = lexer_;
      Token next_token = ahead.next_token();
      TokenKind next = next_token.kind;
      if (next == TokenKind::Node || next == TokenKind::Edge) return parse_create_type();
      if (is_word(next_token, "INDEX")) return parse_index_statement();
      TESSARN_ASSIGN_OR_RETURN(QueryStatement query, parse_query());
      return Statement(std::move(query));
    }
    default:
      return error("Expected MATCH, RETURN, WITH, UNWIND, INSERT, DELETE, or CREATE");
  }
}

// A query, then any number of UNION [ALL] query.
Result<QueryStatement> Parser::parse_query() {
  TESSARN_ASSIGN_OR_RETURN(QueryStatement statement, parse_single_query());
  // Each UNION counts two parts. Every arm is a single query, so "a UNION b UNION ALL c" yields
  // one statement holding two flat union parts in written order.
  while (is_word(current_, "UNION")) {
    TESSARN_TRY(add_parts(2));
    advance();
    UnionPart part;
    if (is_word(current_, "ALL")) {
      advance();
      part.all = true;
    }
    TESSARN_ASSIGN_OR_RETURN(QueryStatement next, parse_single_query());
    part.query = std::make_unique<QueryStatement>(std::move(next));
    statement.unions.push_back(std::move(part));
  }
  return statement;
}

// Clauses in written order, then RETURN; a query whose last clause writes may end without one.
Result<QueryStatement> Parser::parse_single_query() {
  QueryStatement statement;
  uint64_t start = current_.span.start;
  // Example: in "CREATE (a) MATCH (b)" the MATCH is refused, while "CREATE (a) WITH a MATCH (b)"
  // is accepted because the WITH clears the flag.
  bool wrote = false;  // a writing clause since the last WITH
  while (true) {
    const bool reading = at(TokenKind::Match) || at(TokenKind::Optional) || is_unwind(current_);
    if (reading && wrote) return error("A WITH is needed between a writing clause and MATCH or UNWIND");
    if (at(TokenKind::Match) || at(TokenKind::Optional)) {
      TESSARN_ASSIGN_OR_RETURN(MatchClause clause, parse_match_clause());
      statement.clauses.emplace_back(std::move(clause));
    } else if (at(TokenKind::With)) {
      TESSARN_ASSIGN_OR_RETURN(WithClause with, parse_with_clause());
      statement.clauses.emplace_back(std::move(with));
    } else if (is_unwind(current_)) {
      TESSARN_ASSIGN_OR_RETURN(UnwindClause unwind, parse_unwind_clause());
      statement.clauses.emplace_back(std::move(unwind));
    } else if (at(TokenKind::Create)) {
      TESSARN_ASSIGN_OR_RETURN(CreateClause create, parse_create_clause());
      statement.clauses.emplace_back(std::move(create));
    } else if (at(TokenKind::Set)) {
      TESSARN_TRY(add_parts(1));
      advance();
      SetClause set;
      TESSARN_ASSIGN_OR_RETURN(set.items, parse_set_items());
      statement.clauses.emplace_back(std::move(set));
    } else if (is_word(current_, "REMOVE")) {
      TESSARN_ASSIGN_OR_RETURN(RemoveClause remove, parse_remove_clause());
      statement.clauses.emplace_back(std::move(remove));
    } else if (at(TokenKind::Delete) || at(TokenKind::Detach)) {
      TESSARN_ASSIGN_OR_RETURN(DeleteClause del, parse_delete_clause());
      statement.clauses.emplace_back(std::move(del));
    } else if (is_word(current_, "MERGE")) {
      TESSARN_ASSIGN_OR_RETURN(MergeClause merge, parse_merge_clause());
      statement.clauses.emplace_back(std::move(merge));
    } else {
      break;
    }
    // A writing clause sets the flag and a WITH clears it. A MATCH or UNWIND is only reached with
    // the flag clear, so it stays clear.
    wrote = is_writing(statement.clauses.back()) || (wrote && !std::holds_alternative<WithClause>(statement.clauses.back()));
  }
  if (!at(TokenKind::Return)) {
    // Without RETURN the last clause must write. "MATCH (n) SET n.x = 1" ends here with returns
    // false, while "MATCH (n)" alone, or a UNION arm with no clauses, is refused.
    if (statement.clauses.empty() || !is_writing(statement.clauses.back())) return error("Expected RETURN");
    statement.returns = false;
    statement.span = clause_span(start, current_.span.end);
    return statement;
  }
  TESSARN_ASSIGN_OR_RETURN(statement.return_clause, parse_return_clause());
  statement.span = clause_span(start, current_.span.end);
  return statement;
}

// CREATE patterns.
Result<CreateClause> Parser::parse_create_clause() {
  CreateClause create;
  uint64_t start = current_.span.start;
  TESSARN_TRY(add_parts(1));
  advance();  // CREATE
  while (true) {
    TESSARN_ASSIGN_OR_RETURN(Pattern pattern, parse_pattern());
    create.patterns.push_back(std::move(pattern));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  create.span = clause_span(start, current_.span.end);
  return create;
}

// v.key = e | v = e | v += e | v:Label..., separated by commas.
Result<std::vector<SetItem>> Parser::parse_set_items() {
  std::vector<SetItem> items;
  while (true) {
    TESSARN_TRY(add_parts(1));
    if (!at(TokenKind::Identifier)) return error("Expected variable name");
    SetItem item;
    item.variable = current_.text;
    advance();
    // "n:A:B" adds labels; any word may be a label, but the variable must be a plain Identifier.
    if (at(TokenKind::Colon)) {
      item.kind = SetItem::Kind::Labels;
      while (at(TokenKind::Colon)) {
        advance();
        if (!at_name()) return error("Expected label name");
        item.labels.push_back(current_.text);
        advance();
      }
    } else {
      // A property item keeps the default kind Property.
      if (at(TokenKind::Dot)) {
        advance();
        if (!at_name()) return error("Expected property name");
        item.key = current_.text;
        advance();
        TESSARN_TRY(expect(TokenKind::Eq));
      } else if (at(TokenKind::Plus)) {
        advance();
        item.kind = SetItem::Kind::MergeAll;
        TESSARN_TRY(expect(TokenKind::Eq));
      } else {
        item.kind = SetItem::Kind::ReplaceAll;
        TESSARN_TRY(expect(TokenKind::Eq));
      }
      TESSARN_ASSIGN_OR_RETURN(Expression value, parse_expression());
      item.value = std::move(value);
    }
    items.push_back(std::move(item));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  return items;
}

// REMOVE v.key | v:Label..., separated by commas.
Result<RemoveClause> Parser::parse_remove_clause() {
  RemoveClause remove;
  uint64_t start = current_.span.start;
  advance();  // REMOVE
  while (true) {
    TESSARN_TRY(add_parts(1));
    if (!at(TokenKind::Identifier)) return error("Expected variable name");
    // REMOVE needs "." or ":" after the variable, so "REMOVE n" alone is refused.
    RemoveItem item{current_.text, std::nullopt, {}};
    advance();
    if (at(TokenKind::Dot)) {
      advance();
      if (!at_name()) return error("Expected property name");
      item.key = current_.text;
      advance();
    } else {
      if (!at(TokenKind::Colon)) return error("Expected . or : after the variable");
      while (at(TokenKind::Colon)) {
        advance();
        if (!at_name()) return error("Expected label name");
        item.labels.push_back(current_.text);
        advance();
      }
    }
    remove.items.push_back(std::move(item));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  remove.span = clause_span(start, current_.span.end);
  return remove;
}

// [DETACH] DELETE expressions.
Result<DeleteClause> Parser::parse_delete_clause() {
  DeleteClause del;
  uint64_t start = current_.span.start;
  // DETACH must be followed by DELETE. Unlike the stand-alone DELETE statement, the targets here
  // are full expressions.
  if (at(TokenKind::Detach)) {
    advance();
    del.detach = true;
  }
  TESSARN_TRY(expect(TokenKind::Delete));
  while (true) {
    TESSARN_TRY(add_parts(1));
    TESSARN_ASSIGN_OR_RETURN(Expression target, parse_expression());
    del.targets.push_back(std::move(target));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  del.span = clause_span(start, current_.span.end);
  return del;
}

// MERGE pattern {ON CREATE SET items | ON MATCH SET items}.
Result<MergeClause> Parser::parse_merge_clause() {
  uint64_t start = current_.span.start;
  TESSARN_TRY(add_parts(3));
  advance();  // MERGE
  TESSARN_ASSIGN_OR_RETURN(Pattern pattern, parse_pattern());
  MergeClause merge{std::move(pattern), {}, {}, std::nullopt};
  // ON is matched by its text. ON CREATE and ON MATCH may each appear any number of times, and
  // their items are appended in written order.
  while (is_word(current_, "ON")) {
    advance();
    bool on_create = at(TokenKind::Create);
    if (!on_create && !at(TokenKind::Match)) return error("Expected CREATE or MATCH after ON");
    advance();
    TESSARN_TRY(expect(TokenKind::Set));
    TESSARN_ASSIGN_OR_RETURN(std::vector<SetItem> items, parse_set_items());
    auto& into = on_create ? merge.on_create : merge.on_match;
    for (SetItem& item : items) into.push_back(std::move(item));
  }
  merge.span = clause_span(start, current_.span.end);
  return merge;
}

// WITH [DISTINCT] (* | items) [ORDER BY ...] [SKIP e] [LIMIT e] [WHERE expr].
Result<WithClause> Parser::parse_with_clause() {
  WithClause with;
  uint64_t start = current_.span.start;
  TESSARN_TRY(add_parts(3));
  advance();  // WITH
  if (at(TokenKind::Distinct)) {
    advance();
    with.distinct = true;
  }
  TESSARN_TRY(parse_projection_items(with.star, with.items));
  // The order is fixed: projection, then ORDER BY, SKIP and LIMIT, then WHERE. A WHERE written
  // before ORDER BY leaves the ORDER unread, and the query then fails where RETURN is expected.
  TESSARN_TRY(parse_order_skip_limit(with.order_by, with.skip, with.limit));
  if (at(TokenKind::Where)) {
    TESSARN_ASSIGN_OR_RETURN(WhereClause where, parse_where_clause());
    with.where_clause = std::move(where);
  }
  with.span = clause_span(start, current_.span.end);
  return with;
}

// UNWIND expr AS name.
Result<UnwindClause> Parser::parse_unwind_clause() {
  uint64_t start = current_.span.start;
  TESSARN_TRY(add_parts(2));
  advance();  // UNWIND
  TESSARN_ASSIGN_OR_RETURN(Expression expression, parse_expression());
  TESSARN_TRY(expect(TokenKind::As));
  // The variable must be a plain Identifier, so a keyword cannot name it.
  if (!at(TokenKind::Identifier)) return error("Expected variable name");
  UnwindClause unwind{std::move(expression), current_.text, std::nullopt};
  advance();
  unwind.span = clause_span(start, current_.span.end);
  return unwind;
}

// [OPTIONAL] MATCH patterns [WHERE expr]: a WHERE right after the patterns belongs to this clause.
Result<MatchClause> Parser::parse_match_clause() {
  MatchClause clause;
  uint64_t start = current_.span.start;
  TESSARN_TRY(add_parts(1));
  if (at(TokenKind::Optional)) {
    advance();
    clause.optional = true;
  }
  // OPTIONAL must be followed by MATCH.
  TESSARN_TRY(expect(TokenKind::Match));
  while (true) {
    TESSARN_ASSIGN_OR_RETURN(Pattern pattern, parse_pattern());
    clause.patterns.push_back(std::move(pattern));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  // A WHERE attaches only when it comes straight after the patterns.
  if (at(TokenKind::Where)) {
    TESSARN_ASSIGN_OR_RETURN(WhereClause where, parse_where_clause());
    clause.where_clause = std::move(where);
  }
  clause.span = clause_span(start, current_.span.end);
  return clause;
}

Result<WhereClause> Parser::parse_where_clause() {
  TESSARN_TRY(expect(TokenKind::Where));
  TESSARN_ASSIGN_OR_RETURN(Expression expression, parse_expression());
  // The WHERE's span is left empty.
  return WhereClause{std::move(expression), std::nullopt};
}

Result<ReturnClause> Parser::parse_return_clause() {
  ReturnClause clause;
  TESSARN_TRY(expect(TokenKind::Return));
  if (at(TokenKind::Distinct)) {
    advance();
    clause.distinct = true;
  }
  TESSARN_TRY(parse_projection_items(clause.star, clause.items));
  TESSARN_TRY(parse_order_skip_limit(clause.order_by, clause.skip, clause.limit));
  return clause;
}

// "*" and/or items, separated by commas ("*" first).
Status Parser::parse_projection_items(bool& star, std::vector<ReturnItem>& items) {
  if (at(TokenKind::Star)) {
    advance();
    star = true;
    // "RETURN *" may stand alone. After "*," at least one item must follow, and a "*" written
    // after an item fails as an expression.
    if (!at(TokenKind::Comma)) return {};
    advance();
  }
  while (true) {
    TESSARN_ASSIGN_OR_RETURN(ReturnItem item, parse_return_item());
    items.push_back(std::move(item));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  return {};
}

Status Parser::parse_order_skip_limit(std::optional<OrderByClause>& order, std::optional<Expression>& skip,
                                      std::optional<Expression>& limit) {
  // All three parts are optional but come in a fixed order. In "LIMIT 1 SKIP 2" the SKIP is left
  // over, and parse refuses it as trailing text.
  if (at(TokenKind::Order)) {
    advance();
    TESSARN_TRY(expect(TokenKind::By));
    OrderByClause order_by;
    while (true) {
      TESSARN_ASSIGN_OR_RETURN(OrderByItem item, parse_order_item());
      order_by.items.push_back(std::move(item));
      if (!at(TokenKind::Comma)) break;
      advance();
    }
    order = std::move(order_by);
  }
  if (at(TokenKind::Skip)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression e, parse_expression());
    skip = std::move(e);
  }
  if (at(TokenKind::Limit)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression e, parse_expression());
    limit = std::move(e);
  }
  return {};
}

Result<ReturnItem> Parser::parse_return_item() {
  uint64_t start = current_.span.start;
  TESSARN_ASSIGN_OR_RETURN(Expression expression, parse_expression());
  // The text runs from the item's first token to the end of its last, so "RETURN a.b  AS x" gives
  // "a.b", with no trailing space and no alias.
  std::string text(source_.substr(start, previous_end_ - start));
  ReturnItem item{std::move(expression), std::nullopt, std::move(text), std::nullopt};
  if (at(TokenKind::As)) {
    advance();
    if (!at_name()) return error("Expected alias name");
    item.alias = current_.text;
    advance();
  }
  return item;
}

Result<OrderByItem> Parser::parse_order_item() {
  uint64_t start = current_.span.start;
  TESSARN_ASSIGN_OR_RETURN(Expression expression, parse_expression());
  OrderByItem item{std::move(expression), SortOrder::Ascending, std::string(source_.substr(start, previous_end_ - start))};
  // ASC is accepted and changes nothing, since Ascending is the default.
  if (at(TokenKind::Desc)) {
    advance();
    item.order = SortOrder::Descending;
  } else if (at(TokenKind::Asc)) {
    advance();
  }
  return item;
}

Result<Statement> Parser::parse_insert() {
  // A stand-alone INSERT counts parts only through parse_pattern.
  advance();  // INSERT
  InsertStatement insert;
  while (true) {
    TESSARN_ASSIGN_OR_RETURN(Pattern pattern, parse_pattern());
    insert.patterns.push_back(std::move(pattern));
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  return Statement(DataModificationStatement(std::move(insert)));
}

Result<Statement> Parser::parse_delete() {
  advance();  // DELETE
  DeleteStatement del;
  while (true) {
    // A stand-alone DELETE takes only variable names, each counted as one part.
    if (!at(TokenKind::Identifier)) return error("Expected variable name");
    TESSARN_TRY(add_parts(1));
    del.variables.push_back(current_.text);
    advance();
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  return Statement(DataModificationStatement(std::move(del)));
}

Result<Statement> Parser::parse_create_type() {
  advance();  // CREATE
  bool is_node = at(TokenKind::Node);
  // Only NODE or EDGE may follow. The property list in parentheses is optional, so "CREATE NODE
  // TYPE Person" has no properties.
  if (!is_node && !at(TokenKind::Edge)) return error("Expected NODE or EDGE");
  advance();
  TESSARN_TRY(expect(TokenKind::Type));
  // Any word, as for labels and edge types in patterns.
  if (!at_name()) return error("Expected type name");
  std::string name = current_.text;
  advance();
  std::vector<PropertyDefinition> properties;
  if (at(TokenKind::LParen)) {
    TESSARN_ASSIGN_OR_RETURN(properties, parse_property_definitions());
  }
  if (is_node) return Statement(SchemaStatement(CreateNodeTypeStatement{name, std::move(properties), {}}));
  return Statement(SchemaStatement(CreateEdgeTypeStatement{name, std::move(properties), {}}));
}

// After CREATE or DROP: INDEX [IF [NOT] EXISTS] then FOR (v:Label) ON (v.key) or ON :Label(key).
Result<Statement> Parser::parse_index_statement() {
  IndexStatement index;
  // The rule is entered on CREATE or on DROP, and create stays false for DROP.
  index.create = at(TokenKind::Create);
  advance();  // CREATE / DROP
  if (!is_word(current_, "INDEX")) return error("Expected INDEX");
  advance();
  // CREATE takes "IF NOT EXISTS" and DROP takes "IF EXISTS"; either one sets tolerant.
  if (is_word(current_, "IF")) {
    advance();
    if (index.create) {
      if (!at(TokenKind::Not)) return error("Expected NOT EXISTS");
      advance();
    }
    if (!at(TokenKind::Exists)) return error(index.create ? "Expected NOT EXISTS" : "Expected EXISTS");
    advance();
    index.tolerant = true;
  }
  if (is_word(current_, "FOR")) {
    advance();
    TESSARN_TRY(expect(TokenKind::LParen));
    if (!at(TokenKind::Identifier)) return error("Expected variable name");
    std::string variable = current_.text;
    advance();
    TESSARN_TRY(expect(TokenKind::Colon));
    if (!at_name()) return error("Expected label name");
    index.label = current_.text;
    advance();
    TESSARN_TRY(expect(TokenKind::RParen));
    if (!is_word(current_, "ON")) return error("Expected ON");
    advance();
    TESSARN_TRY(expect(TokenKind::LParen));
    // The variable after ON must be the one bound in FOR, so "FOR (n:L) ON (m.k)" is refused.
    if (!at(TokenKind::Identifier) || current_.text != variable) return error("Expected " + variable);
    advance();
    TESSARN_TRY(expect(TokenKind::Dot));
    if (!at_name()) return error("Expected property name");
    index.key = current_.text;
    advance();
    // A comma before ")" would mean a second property, which neither form allows.
    if (at(TokenKind::Comma)) return error("An index covers one property");
    TESSARN_TRY(expect(TokenKind::RParen));
  } else if (is_word(current_, "ON")) {
    advance();
    TESSARN_TRY(expect(TokenKind::Colon));
    if (!at_name()) return error("Expected label name");
    index.label = current_.text;
    advance();
    TESSARN_TRY(expect(TokenKind::LParen));
    if (!at_name()) return error("Expected property name");
    index.key = current_.text;
    advance();
    if (at(TokenKind::Comma)) return error("An index covers one property");
    TESSARN_TRY(expect(TokenKind::RParen));
  } else {
    return error("Expected FOR or ON");
  }
  return Statement(SchemaStatement(std::move(index)));
}

Result<std::vector<PropertyDefinition>> Parser::parse_property_definitions() {
  TESSARN_TRY(expect(TokenKind::LParen));
  std::vector<PropertyDefinition> definitions;
  // Empty parentheses give no properties.
  if (at(TokenKind::RParen)) {
    advance();
    return definitions;
  }
  if (!at_name()) return error("Expected property name");
  while (true) {
    PropertyDefinition definition;
    definition.name = current_.text;
    advance();
    // The type must be a plain Identifier and is kept as written; a NOT must be followed by NULL.
    if (!at(TokenKind::Identifier)) return error("Expected type name");
    definition.data_type = current_.text;
    advance();
    if (at(TokenKind::Not)) {
      advance();
      if (!at(TokenKind::Null)) return error("Expected NULL after NOT");
      advance();
      definition.nullable = false;
    }
    definitions.push_back(std::move(definition));
    if (!at(TokenKind::Comma)) break;
    advance();
    if (!at_name()) return error("Expected property name");
  }
  TESSARN_TRY(expect(TokenKind::RParen));
  return definitions;
}

// A pattern counts two plan parts (scan or join, restriction filter), each edge two more.
// `p = pattern` names the path; `shortestPath(pattern)` and `allShortestPaths(pattern)` search.
Result<Pattern> Parser::parse_pattern() {
  // Counted up front, before it is known whether the pattern is a single node or a path.
  TESSARN_TRY(add_parts(2));
  std::optional<std::string> path_variable;
  if (at(TokenKind::Identifier)) {
    std::string name = current_.text;
    advance();
    // A leading name is either a path variable before "=" or one of the search functions. For
    // example, "p = (a)-->(b)" goes on to parse_path, and "p = shortestPath(...)" reads a second
    // name.
    if (!at(TokenKind::Eq)) return search_pattern(name, std::nullopt);
    advance();
    path_variable = std::move(name);
    if (at(TokenKind::Identifier)) {
      name = current_.text;
      advance();
      return search_pattern(name, std::move(path_variable));
    }
  }
  TESSARN_ASSIGN_OR_RETURN(PathPattern path, parse_path());
  // Example: "(n)" becomes a NodePattern, while "p = (n)" stays a PathPattern with no edges so
  // that the name is kept.
  if (path.edges.empty() && !path_variable) return Pattern(std::move(path.start));
  path.variable = std::move(path_variable);
  return Pattern(std::move(path));
}

Result<PathPattern> Parser::parse_path() {
  TESSARN_ASSIGN_OR_RETURN(NodePattern start, parse_node_pattern());
  std::vector<EdgePattern> edges;
  while (at(TokenKind::Minus) || at(TokenKind::Arrow) || at(TokenKind::LeftArrow) ||
         at(TokenKind::DoubleDash)) {
    // Each edge adds two parts, so "(a)-->(b)" costs four in all.
    TESSARN_TRY(add_parts(2));
    TESSARN_ASSIGN_OR_RETURN(EdgePattern edge, parse_edge());
    TESSARN_ASSIGN_OR_RETURN(edge.target, parse_node_pattern());
    edges.push_back(std::move(edge));
  }
  return PathPattern{std::move(start), std::move(edges), std::nullopt};
}

// `name` was read where a pattern starts: only shortestPath( or allShortestPaths( may follow.
Result<Pattern> Parser::search_pattern(std::string_view name, std::optional<std::string> path_variable) {
  PathSearch search = PathSearch::All;
  // A temporary Token lets is_word test the name case-insensitively. Any other name, such as in "p
  // = foo(a)", or a missing "(" is an error.
  Token word{TokenKind::Identifier, std::string(name), {}};
  if (is_word(word, "SHORTESTPATH")) search = PathSearch::Shortest;
  if (is_word(word, "ALLSHORTESTPATHS")) search = PathSearch::AllShortest;
  if (search == PathSearch::All || !at(TokenKind::LParen)) {
    return error(path_variable ? "Expected a pattern, shortestPath(...) or allShortestPaths(...) after '='"
                               : "Expected ( to start a pattern, or = after a path variable");
  }
  advance();  // (
  TESSARN_ASSIGN_OR_RETURN(PathPattern path, parse_path());
  TESSARN_TRY(expect(TokenKind::RParen));
  path.variable = std::move(path_variable);
  path.search = search;
  return Pattern(std::move(path));
}

Result<EdgePattern> Parser::parse_edge() {
  EdgePattern edge;
  // Each written form maps to one direction: "-[..]-" and "--" are Both; "-[..]->", "->" and "-->"
  // are Outgoing; the "<-" forms are Incoming.
  switch (current_.kind) {
    case TokenKind::Minus:
      advance();
      if (at(TokenKind::LBracket)) TESSARN_TRY(parse_edge_body(edge));
      // After "-" (with or without a body) a "-" or "->" must follow, so "-(b)" is refused.
      if (at(TokenKind::Minus)) {
        edge.direction = EdgeDirection::Both;
      } else if (at(TokenKind::Arrow)) {
        edge.direction = EdgeDirection::Outgoing;
      } else {
        return error("Expected -> or - after edge pattern");
      }
      advance();
      break;
    case TokenKind::Arrow:
      advance();
      edge.direction = EdgeDirection::Outgoing;
      break;
    case TokenKind::LeftArrow:
      // "<-", "<--", "<-[r]-" and "<-[r]" are all incoming.
      advance();
      if (at(TokenKind::LBracket)) TESSARN_TRY(parse_edge_body(edge));
      if (at(TokenKind::Minus)) advance();
      edge.direction = EdgeDirection::Incoming;
      break;
    // Only Minus, Arrow, LeftArrow and DoubleDash reach this rule, through parse_path's loop, so
    // the default case is DoubleDash.
    default:  // DoubleDash: "--", or "-->" (lexed as "--" and ">")
      advance();
      edge.direction = EdgeDirection::Both;
      if (at(TokenKind::Gt)) {
        advance();
        edge.direction = EdgeDirection::Outgoing;
      }
      break;
  }
  return edge;
}

Status Parser::parse_edge_body(EdgePattern& edge) {
  advance();  // [
  // The variable must be a plain Identifier; the type after ":" may be any word.
  if (at(TokenKind::Identifier)) {
    edge.variable = current_.text;
    advance();
  }
  if (at(TokenKind::Colon)) {
    advance();
    if (!at_name()) return error("Expected edge type");
    edge.types.push_back(current_.text);
    advance();
    // Alternatives: [:A|B] or [:A|:B] ("|" is lexed as an Error token).
    while (is_symbol(current_, "|")) {
      TESSARN_TRY(add_parts(1));
      advance();
      // The ":" before an alternative is optional, so [:A|B] and [:A|:B] read the same.
      if (at(TokenKind::Colon)) advance();
      if (!at_name()) return error("Expected edge type");
      edge.types.push_back(current_.text);
      advance();
    }
    if (at(TokenKind::Colon)) return error("An edge has one type; write alternatives as [:A|B]");
  }
  // The hop range comes after the types and before the property map, and the closing "]" is
  // required.
  if (at(TokenKind::Star)) TESSARN_TRY(parse_hop_range(edge));
  if (at(TokenKind::LBrace)) {
    TESSARN_ASSIGN_OR_RETURN(edge.properties, parse_property_map());
  }
  return expect(TokenKind::RBracket);
}

// `*`, `*n`, `*n..m`, `*..m`, `*n..`. The lexer reads "1..3" as the float "1." then "." and "3",
// and "..3" as two dots, so both spellings of the range dots are accepted here.
Status Parser::parse_hop_range(EdgePattern& edge) {
  advance();  // *
  HopRange range;
  // from_chars rejects a sign and any overflow of uint32_t. The whole text must be digits, and the
  // value must not exceed kMaxHops.
  auto bound = [this](std::string_view digits) -> Result<uint32_t> {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || v > kMaxHops) {
      return error("A variable-length bound must be an integer from 0 to " + std::to_string(kMaxHops));
    }
    return v;
  };
  bool dots = false;
  // "*3" takes this branch with no dots. "*1 ..3", with a space, also takes it and reads the two
  // Dot tokens here.
  if (at(TokenKind::Integer)) {
    TESSARN_ASSIGN_OR_RETURN(uint32_t low, bound(current_.text));
    range.min = low;
    advance();
    if (at(TokenKind::Dot)) {
      advance();
      if (!at(TokenKind::Dot)) return error("Expected .. in a variable-length bound");
      advance();
      dots = true;
    }
  } else if (at(TokenKind::Float) && !current_.text.empty() && current_.text.back() == '.') {
    TESSARN_ASSIGN_OR_RETURN(uint32_t low, bound(std::string_view(current_.text).substr(0, current_.text.size() - 1)));
    range.min = low;
    advance();
    if (!at(TokenKind::Dot)) return error("Expected .. in a variable-length bound");
    advance();
    dots = true;
  } else if (at(TokenKind::Dot)) {
    advance();
    if (!at(TokenKind::Dot)) return error("Expected .. in a variable-length bound");
    advance();
    dots = true;
  } else if (at(TokenKind::Float)) {
    return error("A variable-length bound must be an integer from 0 to " + std::to_string(kMaxHops));
  }
  // After the dots the upper bound is optional, so "*2.." leaves max absent.
  if (dots && at(TokenKind::Integer)) {
    TESSARN_ASSIGN_OR_RETURN(uint32_t high, bound(current_.text));
    range.max = high;
    advance();
  } else if (dots && at(TokenKind::Float)) {
    return error("A variable-length bound must be an integer from 0 to " + std::to_string(kMaxHops));
  }
  // "*3" sets both bounds to 3. A bare "*" leaves both absent, which HopRange reads as 1 and
  // unbounded.
  if (!dots && range.min) range.max = range.min;  // *n: exactly n
  // "*3..1" is refused, while "*0" and "*0..0" are kept.
  if (range.min && range.max && *range.min > *range.max) {
    return error("A variable-length edge's lower bound " + std::to_string(*range.min) +
                 " is above its upper bound " + std::to_string(*range.max));
  }
  edge.hops = range;
  return {};
}

Result<NodePattern> Parser::parse_node_pattern() {
  TESSARN_TRY(expect(TokenKind::LParen));
  NodePattern node;
  // The variable must be a plain Identifier; labels may be any word and can repeat, as in
  // "(n:A:B)".
  if (at(TokenKind::Identifier)) {
    node.variable = current_.text;
    advance();
  }
  while (at(TokenKind::Colon)) {
    advance();
    if (!at_name()) return error("Expected label name");
    node.labels.push_back(current_.text);
    advance();
  }
  if (at(TokenKind::LBrace)) {
    TESSARN_ASSIGN_OR_RETURN(node.properties, parse_property_map());
  }
  TESSARN_TRY(expect(TokenKind::RParen));
  return node;
}

Result<std::vector<std::pair<std::string, Expression>>> Parser::parse_property_map() {
  TESSARN_TRY(expect(TokenKind::LBrace));
  std::vector<std::pair<std::string, Expression>> entries;
  // "{}" yields no entries; a trailing comma, as in "{a: 1,}", is refused at the missing name.
  if (at(TokenKind::RBrace)) {
    advance();
    return entries;
  }
  if (!at_name()) return error("Expected property name");
  while (true) {
    std::string key = current_.text;
    advance();
    TESSARN_TRY(expect(TokenKind::Colon));
    TESSARN_ASSIGN_OR_RETURN(Expression value, parse_expression());
    entries.emplace_back(std::move(key), std::move(value));
    if (!at(TokenKind::Comma)) break;
    advance();
    if (!at_name()) return error("Expected property name");
  }
  TESSARN_TRY(expect(TokenKind::RBrace));
  return entries;
}

// Expressions, lowest precedence first. Chains of one level are built in a loop, so only
// parentheses, brackets, prefix operators and blocks recurse (and count towards the nesting limit).

Result<Expression> Parser::parse_expression() {
  // Every call is one nesting level, so parentheses, list elements and arguments all count. The OR
  // chain itself is folded in the loop and adds no depth, however long it is.
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  TESSARN_ASSIGN_OR_RETURN(Expression left, parse_and_expression());
  // XOR binds tighter than OR and is only entered when seen. "a XOR b OR c" is (a XOR b) OR c, and
  // "a OR b XOR c" is a OR (b XOR c).
  if (is_word(current_, "XOR")) {
    TESSARN_ASSIGN_OR_RETURN(left, continue_xor(std::move(left)));
  }
  while (at(TokenKind::Or)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_and_expression());
    if (is_word(current_, "XOR")) {
      TESSARN_ASSIGN_OR_RETURN(right, continue_xor(std::move(right)));
    }
    left = make_binary(BinaryOp::Or, std::move(left), std::move(right));
  }
  return left;
}

// XOR sits between OR and AND. The levels that only some operators reach (XOR, the predicates,
// "^") continue from an operand already parsed, so the path a nested operand takes through the
// rules (and its stack use) stays as short as without them.
Result<Expression> Parser::continue_xor(Expression left) {
  while (is_word(current_, "XOR")) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_and_expression());
    left = make_binary(BinaryOp::Xor, std::move(left), std::move(right));
  }
  return left;
}

Result<Expression> Parser::parse_and_expression() {
  TESSARN_ASSIGN_OR_RETURN(Expression left, parse_not_expression());
  // AND folds left: "a AND b AND c" is (a AND b) AND c.
  while (at(TokenKind::And)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_not_expression());
    left = make_binary(BinaryOp::And, std::move(left), std::move(right));
  }
  return left;
}

// NOT binds looser than comparisons: "NOT a = b" negates the comparison. Every nesting level
// passes through here, so the common case stays a plain call and the negation (with its larger
// frame) lives in a function of its own.
Result<Expression> Parser::parse_not_expression() {
  if (!at(TokenKind::Not)) return parse_comparison_expression();
  return parse_negation();
}

Result<Expression> Parser::parse_negation() {
  // Each NOT is one nesting level, so "NOT NOT x" uses two.
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  advance();  // NOT
  TESSARN_ASSIGN_OR_RETURN(Expression operand, parse_not_expression());
  return Expression(UnaryExpr{UnaryOp::Not, std::make_unique<Expression>(std::move(operand))});
}

Result<Expression> Parser::parse_comparison_expression() {
  TESSARN_ASSIGN_OR_RETURN(Expression left, parse_additive_expression());
  // The predicate check runs before the comparison switch because "=~" starts with an Eq token.
  // Without it, "a =~ b" would be taken as "a =" followed by a stray "~".
  if (at_predicate()) {
    TESSARN_ASSIGN_OR_RETURN(left, continue_predicates(std::move(left)));
  }
  BinaryOp op;
  switch (current_.kind) {
    case TokenKind::Eq:
      op = BinaryOp::Eq;
      break;
    case TokenKind::Ne:
      op = BinaryOp::Ne;
      break;
    case TokenKind::Lt:
      op = BinaryOp::Lt;
      break;
    case TokenKind::Le:
      op = BinaryOp::Le;
      break;
    case TokenKind::Gt:
      op = BinaryOp::Gt;
      break;
    case TokenKind::Ge:
      op = BinaryOp::Ge;
      break;
    default:
      return left;
  }
  advance();
  // At most one comparison per level: "x = 1 = 2" ends after "x = 1".
  TESSARN_ASSIGN_OR_RETURN(Expression right, parse_additive_expression());
  if (at_predicate()) {
    TESSARN_ASSIGN_OR_RETURN(right, continue_predicates(std::move(right)));
  }
  return make_binary(op, std::move(left), std::move(right));
}

// IS [NOT] NULL, IN, STARTS WITH, ENDS WITH, CONTAINS and =~ bind tighter than comparisons and looser
// than arithmetic ("a + 1 IN l" tests the sum, "x IN l = true" compares the test); they chain left
// to right.
bool Parser::at_predicate() const {
  return at(TokenKind::Is) || at(TokenKind::In) || is_word(current_, "STARTS") || is_word(current_, "ENDS") ||
         is_word(current_, "CONTAINS") || at_regex();
}

// "=~" is lexed as "=" and "~": it is "=" directly followed by "~".
bool Parser::at_regex() const {
  // "= ~" with a space is not a regex: the byte right after the "=" must be "~".
  return at(TokenKind::Eq) && current_.span.end < source_.size() && source_[current_.span.end] == '~';
}

Result<Expression> Parser::continue_predicates(Expression left) {
  while (true) {
    if (at(TokenKind::Is)) {
      advance();
      UnaryOp op = UnaryOp::IsNull;
      // "x IS NOT NULL" wraps x in IsNotNull. A chain such as "x IS NULL IS NULL" wraps again,
      // each step counting one part.
      if (at(TokenKind::Not)) {
        advance();
        op = UnaryOp::IsNotNull;
      }
      TESSARN_TRY(expect(TokenKind::Null));
      TESSARN_TRY(add_parts(1));
      left = Expression(UnaryExpr{op, std::make_unique<Expression>(std::move(left))});
      continue;
    }
    BinaryOp op;
    if (at(TokenKind::In)) {
      op = BinaryOp::In;
      advance();
    } else if (is_word(current_, "STARTS") || is_word(current_, "ENDS")) {
      op = is_word(current_, "STARTS") ? BinaryOp::StartsWith : BinaryOp::EndsWith;
      advance();
      TESSARN_TRY(expect(TokenKind::With));
    } else if (is_word(current_, "CONTAINS")) {
      op = BinaryOp::Contains;
      advance();
    } else if (at_regex()) {
      op = BinaryOp::Regex;
      advance();  // =
      advance();  // ~
    } else {
      return left;
    }
    // The right operand is additive, so "a IN l + m" tests against the sum, and the loop lets "a
    // IN l IN m" chain left to right.
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_additive_expression());
    left = make_binary(op, std::move(left), std::move(right));
  }
}

Result<Expression> Parser::parse_additive_expression() {
  TESSARN_ASSIGN_OR_RETURN(Expression left, parse_multiplicative_expression());
  // A Minus here is binary; a leading sign is read in parse_unary_expression.
  while (at(TokenKind::Plus) || at(TokenKind::Minus)) {
    BinaryOp op = at(TokenKind::Plus) ? BinaryOp::Add : BinaryOp::Sub;
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_multiplicative_expression());
    left = make_binary(op, std::move(left), std::move(right));
  }
  return left;
}

Result<Expression> Parser::parse_multiplicative_expression() {
  TESSARN_ASSIGN_OR_RETURN(Expression left, parse_unary_expression());
  // "^" is applied to each operand before "*" is, so "a * b ^ c" is a * (b ^ c).
  if (is_symbol(current_, "^")) {
    TESSARN_ASSIGN_OR_RETURN(left, continue_power(std::move(left)));
  }
  while (at(TokenKind::Star) || at(TokenKind::Slash) || at(TokenKind::Percent)) {
    BinaryOp op = at(TokenKind::Star)    ? BinaryOp::Mul
                        : at(TokenKind::Slash) ? BinaryOp::Div
                                               : BinaryOp::Mod;
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_unary_expression());
    if (is_symbol(current_, "^")) {
      TESSARN_ASSIGN_OR_RETURN(right, continue_power(std::move(right)));
    }
    left = make_binary(op, std::move(left), std::move(right));
  }
  return left;
}

// "^" binds tighter than "*" and looser than a sign ("-2 ^ 2" is 4.0), left to right.
Result<Expression> Parser::continue_power(Expression left) {
  // Left to right: "2 ^ 3 ^ 2" is (2 ^ 3) ^ 2. The right operand may carry a sign, as in "2 ^ -1".
  while (is_symbol(current_, "^")) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression right, parse_unary_expression());
    left = make_binary(BinaryOp::Pow, std::move(left), std::move(right));
  }
  return left;
}

// A NOT met as an operand ("1 = NOT x") starts a NOT-level expression of its own.
Result<Expression> Parser::parse_unary_expression() {
  // A NOT met as an operand, as in "1 = NOT x", is handed to parse_not_expression, which reads
  // "NOT x" and returns.
  if (at(TokenKind::Not)) return parse_not_expression();
  if (!at(TokenKind::Minus) && !at(TokenKind::Plus)) return parse_primary_expression();
  // Each sign is one nesting level, so "- - x" nests twice. "--x" lexes as DoubleDash, so two
  // signs need a space between them.
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  const bool plus = at(TokenKind::Plus);
  advance();
  TESSARN_ASSIGN_OR_RETURN(Expression operand, parse_unary_expression());
  // A plus sign leaves its operand as it is.
  if (plus) return operand;
  return Expression(UnaryExpr{UnaryOp::Neg, std::make_unique<Expression>(std::move(operand))});
}

// An atom and its suffixes. Every nesting level passes through here, so the suffixes are applied
// in place by a function of their own and this frame stays small.
Result<Expression> Parser::parse_primary_expression() {
  // The Result stays in this frame and is changed in place, so an atom with no suffix is returned
  // without a second Result.
  Result<Expression> atom = parse_atom();
  if (atom.ok() && (at(TokenKind::LBracket) || at(TokenKind::Colon) || at_property_dot())) apply_postfix(atom);
  return atom;
}

// Moves the atom out and stores the suffixed expression, or the first suffix error, back into the
// same Result.
void Parser::apply_postfix(Result<Expression>& atom) { atom = continue_postfix(std::move(*atom)); }

Result<Expression> Parser::parse_atom() {
  switch (current_.kind) {
    case TokenKind::Null:
      advance();
      return Expression(Literal{Literal::Null{}});
    case TokenKind::True:
    case TokenKind::False: {
      bool value = at(TokenKind::True);
      advance();
      return Expression(Literal{value});
    }
    case TokenKind::Integer: {
      int64_t value = 0;
      const std::string& text = current_.text;
      // from_chars reads no sign and rejects overflow, so "9223372036854775808" fails with
      // "Invalid integer".
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size()) return error("Invalid integer");
      advance();
      return Expression(Literal{value});
    }
    case TokenKind::Float: {
      // "1..3" is lexed as "1." and ".": the number is the integer before a range's dots.
      if (current_.text.back() == '.' && current_.span.end < source_.size() && source_[current_.span.end] == '.') {
        int64_t value = 0;
        const std::string& text = current_.text;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, value);
        if (ec != std::errc() || end != text.data() + text.size() - 1) return error("Invalid integer");
        advance();
        range_dot_taken_ = true;
        return Expression(Literal{value});
      }
      // strtod accepts every lexed form ("1.", "3.14"); out-of-range values become infinity.
      const std::string& text = current_.text;
      char* end = nullptr;
      double value = std::strtod(text.c_str(), &end);
      if (end != text.c_str() + text.size()) return error("Invalid float");
      advance();
      return Expression(Literal{value});
    }
    case TokenKind::String: {
      // The String token's text still holds its quotes, so one byte is stripped from each end;
      // backslash sequences are kept as written.
      std::string content = current_.text.substr(1, current_.text.size() - 2);
      advance();
      return Expression(Literal{std::move(content)});
    }
    case TokenKind::Identifier:
    case TokenKind::Type:  // type(r): a keyword elsewhere, a function here
      return parse_identifier_expression();
    case TokenKind::LParen: {
      // A "(" that may open a node pattern is first tried as a pattern predicate; otherwise it
      // only groups.
      if (pattern_start()) return parse_pattern_or_parenthesised();
      advance();
      TESSARN_ASSIGN_OR_RETURN(Expression inner, parse_expression());
      TESSARN_TRY(expect(TokenKind::RParen));
      return inner;
    }
    case TokenKind::LBracket: {
      advance();
      // "[x IN ...]" is a comprehension, so "[x IN [1, 2]]" is not a one-element list holding a
      // boolean. Anything else is a list literal.
      if (at(TokenKind::Identifier) && next_is(TokenKind::In)) return parse_comprehension(ListForm::Comprehension);
      TESSARN_ASSIGN_OR_RETURN(std::vector<Expression> elements, parse_expression_list(TokenKind::RBracket));
      return Expression(ListExpr{std::move(elements)});
    }
    case TokenKind::Exists:
      return parse_exists();
    case TokenKind::Case:
      return parse_case();
    case TokenKind::LBrace: {
      // Map literal values are expressions, so the braces count as a nesting level here, which
      // parse_property_map does not do itself.
      TESSARN_TRY(enter_nested());
      NestingGuard guard(depth_);
      TESSARN_ASSIGN_OR_RETURN(auto entries, parse_property_map());
      return Expression(MapExpr{std::move(entries)});
    }
    case TokenKind::Parameter: {
      // The Parameter token includes the "$", so the name is the text after it.
      std::string name = current_.text.substr(1);
      advance();
      return Expression(ParameterRef{std::move(name)});
    }
    default:
      return error("Expected expression");
  }
}

// Elements separated by commas up to `close`, which is consumed; `current` is just after the opener.
Result<std::vector<Expression>> Parser::parse_expression_list(TokenKind close) {
  std::vector<Expression> elements;
  // An empty list is allowed; "f(a,)" fails when the element after the comma is missing.
  if (!at(close)) {
    while (true) {
      TESSARN_ASSIGN_OR_RETURN(Expression element, parse_expression());
      elements.push_back(std::move(element));
      if (!at(TokenKind::Comma)) break;
      advance();
    }
  }
  TESSARN_TRY(expect(close));
  return elements;
}

Result<Expression> Parser::parse_identifier_expression() {
  std::string name = current_.text;
  advance();
  if (at(TokenKind::LParen)) {
    advance();
    // A quantifier needs "x IN" right after "(", so "all(x)" stays an ordinary call named all.
    if (at(TokenKind::Identifier) && next_is(TokenKind::In)) {
      if (same_word(name, "ALL")) return parse_comprehension(ListForm::All);
      if (same_word(name, "ANY")) return parse_comprehension(ListForm::Any);
      if (same_word(name, "NONE")) return parse_comprehension(ListForm::None);
      if (same_word(name, "SINGLE")) return parse_comprehension(ListForm::Single);
    }
    // "reduce(" means reduce only when an Identifier follows; "reduce()" and "reduce(1)" are plain
    // calls.
    if (at(TokenKind::Identifier) && same_word(name, "REDUCE")) return parse_reduce();
    // "count(DISTINCT)" is refused. With DISTINCT a "*" is not special and fails as an expression.
    const bool distinct = at(TokenKind::Distinct);
    if (distinct) {
      advance();
      if (at(TokenKind::RParen)) return error("Expected expression");
    }
    // count(*) counts rows, as count() does.
    if (at(TokenKind::Star) && !distinct) {
      if (!same_word(name, "COUNT")) return error("Only count takes *");
      advance();
      TESSARN_TRY(expect(TokenKind::RParen));
      // count(*) becomes a call with no arguments, the same node as count().
      return Expression(FunctionCall{std::move(name), {}});
    }
    TESSARN_ASSIGN_OR_RETURN(std::vector<Expression> args, parse_expression_list(TokenKind::RParen));
    return Expression(FunctionCall{std::move(name), std::move(args), distinct});
  }
  // Any name followed by "{" starts a map projection, as in n{.name, .*}.
  if (at(TokenKind::LBrace)) return parse_map_projection(std::move(name));
  // A property on a plain name becomes PropertyAccess. A further ".c", as in "a.b.c", is applied
  // by continue_postfix as an IndexExpr keyed by the string "c".
  if (at_property_dot()) {
    advance();
    if (!at_name()) return error("Expected property name");
    std::string property = current_.text;
    advance();
    return Expression(PropertyAccess{std::move(name), std::move(property)});
  }
  return Expression(VariableRef{std::move(name)});
}

// CASE [operand] WHEN a THEN b ... [ELSE c] END.
Result<Expression> Parser::parse_case() {
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  advance();  // CASE
  CaseExpr c;
  // If WHEN does not follow CASE directly, the next expression is the operand to match. Either
  // way, at least one WHEN is needed.
  if (!at(TokenKind::When)) {
    TESSARN_ASSIGN_OR_RETURN(Expression operand, parse_expression());
    c.operand = std::make_unique<Expression>(std::move(operand));
  }
  if (!at(TokenKind::When)) return error("Expected When");
  while (at(TokenKind::When)) {
    // Each WHEN adds one part; ELSE is optional and END is required.
    TESSARN_TRY(add_parts(1));
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression condition, parse_expression());
    TESSARN_TRY(expect(TokenKind::Then));
    TESSARN_ASSIGN_OR_RETURN(Expression result, parse_expression());
    c.when_clauses.push_back(CaseWhen{std::make_unique<Expression>(std::move(condition)),
                                      std::make_unique<Expression>(std::move(result))});
  }
  if (at(TokenKind::Else)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression otherwise, parse_expression());
    c.else_clause = std::make_unique<Expression>(std::move(otherwise));
  }
  TESSARN_TRY(expect(TokenKind::End));
  return Expression(std::move(c));
}

Result<Expression> Parser::parse_exists() {
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  advance();  // EXISTS
  // exists(n.prop): the function, not a block.
  if (at(TokenKind::LParen)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(std::vector<Expression> args, parse_expression_list(TokenKind::RParen));
    return Expression(FunctionCall{"exists", std::move(args)});
  }
  TESSARN_TRY(expect(TokenKind::LBrace));
  auto query = std::make_unique<QueryStatement>();
  // The block holds only [OPTIONAL] MATCH clauses, each with its own WHERE. No RETURN is read, so
  // return_clause stays empty.
  while (at(TokenKind::Match) || at(TokenKind::Optional)) {
    TESSARN_ASSIGN_OR_RETURN(MatchClause clause, parse_match_clause());
    query->clauses.emplace_back(std::move(clause));
  }
  if (query->clauses.empty()) return error("EXISTS subquery requires at least one MATCH clause");
  TESSARN_TRY(expect(TokenKind::RBrace));
  return Expression(ExistsSubquery{std::move(query)});
}

// A "." that reads a property, not the first of a slice's "..".
bool Parser::at_property_dot() const { return at(TokenKind::Dot) && !range_dot_taken_ && !next_is(TokenKind::Dot); }

bool Parser::next_is(TokenKind kind) const { return next_kind() == kind; }

TokenKind Parser::next_kind() const {
  // Each call scans one extra token; the copy shares the borrowed text and leaves lexer_ and
  // current_ untouched.
  Lexer ahead = lexer_;
  return ahead.next_token().kind;
}

// Range dots inside brackets: "..", or a single "." after a number that took the first one.
bool Parser::take_range_dots() {
  // The flag is cleared on every path, so a dot taken by one "1." cannot carry into a later
  // bracket.
  if (range_dot_taken_ && at(TokenKind::Dot)) {
    range_dot_taken_ = false;
    advance();
    return true;
  }
  range_dot_taken_ = false;
  // Otherwise two Dot tokens are needed, as in "l[..3]" or "l[x..y]".
  if (!at(TokenKind::Dot) || !next_is(TokenKind::Dot)) return false;
  advance();
  advance();
  return true;
}

// Index, slice, property and label suffixes, left to right: each wraps what came before, so a
// long chain counts towards the nesting limit.
Result<Expression> Parser::continue_postfix(Expression base) {
  int levels = 0;
  while (at(TokenKind::LBracket) || at(TokenKind::Colon) || at_property_dot()) {
    // levels counts suffixes on top of depth_, so "a[0][0][0]" spends one level per suffix even
    // though the loop does not recurse.
    if (depth_ + ++levels > kMaxNestingDepth) return error("Query nested too deeply");
    if (at(TokenKind::Colon)) {
      // Consecutive labels form one LabelTest, so "n:A:B" tests both labels.
      LabelTest test{std::make_unique<Expression>(std::move(base)), {}};
      while (at(TokenKind::Colon)) {
        TESSARN_TRY(add_parts(1));
        advance();
        if (!at_name()) return error("Expected label name");
        test.labels.push_back(current_.text);
        advance();
      }
      base = Expression(std::move(test));
      continue;
    }
    if (at(TokenKind::Dot)) {
      advance();
      if (!at_name()) return error("Expected property name");
      // ".key" on a base that is not a plain variable becomes an index by the string key.
      auto key = std::make_unique<Expression>(Literal{current_.text});
      advance();
      base = Expression(IndexExpr{std::make_unique<Expression>(std::move(base)), std::move(key)});
      continue;
    }
    advance();  // [
    ExpressionPtr start;
    // Cleared first, so only a "1." inside this bracket's start expression can set it.
    range_dot_taken_ = false;
    if (!at(TokenKind::Dot)) {
      TESSARN_ASSIGN_OR_RETURN(Expression first, parse_expression());
      start = std::make_unique<Expression>(std::move(first));
    }
    // "l[1..3]", "l[..3]" (no start) and "l[1..]" (no end) are slices, and "l[..]" leaves both
    // bounds empty.
    if (take_range_dots()) {
      ExpressionPtr end;
      if (!at(TokenKind::RBracket)) {
        TESSARN_ASSIGN_OR_RETURN(Expression last, parse_expression());
        end = std::make_unique<Expression>(std::move(last));
      }
      TESSARN_TRY(expect(TokenKind::RBracket));
      base = Expression(SliceExpr{std::make_unique<Expression>(std::move(base)), std::move(start), std::move(end)});
      continue;
    }
    // Reached only on a "." that does not start "..", such as in "l[.x]".
    if (!start) return error("Expected expression");
    TESSARN_TRY(expect(TokenKind::RBracket));
    base = Expression(IndexExpr{std::make_unique<Expression>(std::move(base)), std::move(start)});
  }
  return base;
}

// Whether a "(" here may open a node pattern: "(n", "(:", "()" or "({".
bool Parser::pattern_start() const {
  // While a pattern is being tried, a "(" inside it is never tried again, which keeps the
  // re-reading linear.
  if (trying_pattern_) return false;
  TokenKind second = next_kind();
  return second == TokenKind::Identifier || second == TokenKind::Colon || second == TokenKind::RParen ||
         second == TokenKind::LBrace;
}

Result<Expression> Parser::parse_pattern_or_parenthesised() {
  TESSARN_ASSIGN_OR_RETURN(std::optional<Expression> pattern, try_pattern_predicate());
  // A failed attempt has restored all state, so the "(" is read again from the start as a group.
  if (pattern) return std::move(*pattern);
  advance();
  TESSARN_ASSIGN_OR_RETURN(Expression inner, parse_expression());
  TESSARN_TRY(expect(TokenKind::RParen));
  return inner;
}

// "(a)-[:T]->(b)" where an expression is expected tests that the pattern exists: an EXISTS block
// of one MATCH. Tried only where a node pattern can start; anything else is read again as a
// parenthesised expression. Patterns inside a pattern being tried are not tried again, so the
// re-reading stays linear in the nesting. A pattern past the size or nesting limits fails as such.
Result<std::optional<Expression>> Parser::try_pattern_predicate() {
  // Saves everything the attempt can change: the lexer, the current token, previous_end_ and both
  // counters.
  const Lexer lexer = lexer_;
  const Token token = current_;
  const uint64_t previous_end = previous_end_;
  const int depth = depth_, parts = parts_;
  trying_pattern_ = true;
  Result<Pattern> pattern = parse_pattern();
  trying_pattern_ = false;
  // Only a PathPattern counts. "(n)" alone gives a NodePattern and is read again as a grouped
  // variable, while "(a)-->(b)" becomes an EXISTS block of one MATCH.
  if (pattern.ok() && std::holds_alternative<PathPattern>(*pattern)) {
    auto query = std::make_unique<QueryStatement>();
    MatchClause match;
    match.patterns.push_back(std::move(*pattern));
    query->clauses.emplace_back(std::move(match));
    return std::optional<Expression>(Expression(ExistsSubquery{std::move(query)}));
  }
  if (!pattern.ok()) {
    const QueryError* e = pattern.error().query_error();
    // Limit failures are recognised by their message text, so the messages raised in enter_nested,
    // add_parts and continue_postfix must stay equal to these strings.
    if (e && (e->message == "Query too large" || e->message == "Query nested too deeply")) return pattern.error();
  }
  // Any other failure is dropped. For example, "(a) - (b)" fails as a pattern at "- (" and is read
  // again as a subtraction.
  lexer_ = lexer;
  current_ = token;
  previous_end_ = previous_end;
  depth_ = depth;
  parts_ = parts;
  return std::optional<Expression>();
}

// After "[" or "all(" (and the others): variable IN list [WHERE predicate] [| map], then the
// closing bracket. Quantifiers need the WHERE and take no map.
Result<Expression> Parser::parse_comprehension(ListForm form) {
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  ComprehensionExpr c;
  c.form = form;
  // Precondition: current_ is the variable and the next token is IN, as both callers check.
  c.variable = current_.text;
  advance();
  TESSARN_TRY(expect(TokenKind::In));
  TESSARN_ASSIGN_OR_RETURN(Expression list, parse_expression());
  c.list = std::make_unique<Expression>(std::move(list));
  if (at(TokenKind::Where)) {
    advance();
    TESSARN_ASSIGN_OR_RETURN(Expression where, parse_expression());
    c.where = std::make_unique<Expression>(std::move(where));
  } else if (form != ListForm::Comprehension) {
    return error("Expected Where");
  }
  if (form == ListForm::Comprehension) {
    // Only the bracket form takes "| map"; a quantifier that meets "|" fails at the expected ")".
    if (is_symbol(current_, "|")) {
      advance();
      TESSARN_ASSIGN_OR_RETURN(Expression map, parse_expression());
      c.map = std::make_unique<Expression>(std::move(map));
    }
    TESSARN_TRY(expect(TokenKind::RBracket));
  } else {
    TESSARN_TRY(expect(TokenKind::RParen));
  }
  return Expression(std::move(c));
}

// After "reduce(": accumulator = init, variable IN list | step ).
Result<Expression> Parser::parse_reduce() {
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  ReduceExpr r;
  // The step is stored as over->map, and over->where stays null.
  r.over = std::make_unique<ComprehensionExpr>();
  r.accumulator = current_.text;
  advance();
  TESSARN_TRY(expect(TokenKind::Eq));
  TESSARN_ASSIGN_OR_RETURN(Expression init, parse_expression());
  r.init = std::make_unique<Expression>(std::move(init));
  TESSARN_TRY(expect(TokenKind::Comma));
  if (!at(TokenKind::Identifier)) return error("Expected Identifier");
  r.over->variable = current_.text;
  advance();
  TESSARN_TRY(expect(TokenKind::In));
  TESSARN_ASSIGN_OR_RETURN(Expression list, parse_expression());
  r.over->list = std::make_unique<Expression>(std::move(list));
  // "|" arrives as an Error token. The list expression stops there because no rule consumes it.
  if (!is_symbol(current_, "|")) return error("Expected |");
  advance();
  TESSARN_ASSIGN_OR_RETURN(Expression step, parse_expression());
  r.over->map = std::make_unique<Expression>(std::move(step));
  TESSARN_TRY(expect(TokenKind::RParen));
  return Expression(std::move(r));
}

// variable { .key, .*, key: value, name, ... } at the "{".
Result<Expression> Parser::parse_map_projection(std::string variable) {
  TESSARN_TRY(enter_nested());
  NestingGuard guard(depth_);
  advance();  // {
  MapProjection m{std::move(variable), {}};
  // "n{}" yields no items. A trailing comma, as in "n{.a,}", is accepted because the loop checks
  // for "}" again.
  while (!at(TokenKind::RBrace)) {
    TESSARN_TRY(add_parts(1));
    if (at(TokenKind::Dot)) {
      advance();
      if (at(TokenKind::Star)) {
        advance();
        m.items.push_back(ProjectionItem{ProjectionItem::Kind::AllProperties, "", nullptr});
      } else {
        if (!at_name()) return error("Expected property name");
        m.items.push_back(ProjectionItem{ProjectionItem::Kind::Property, current_.text, nullptr});
        advance();
      }
    } else {
      // A bare name becomes a Variable item keyed by that name; a name followed by ":" becomes an
      // Entry holding its value.
      if (!at_name()) return error("Expected property name");
      std::string key = current_.text;
      advance();
      if (at(TokenKind::Colon)) {
        advance();
        TESSARN_ASSIGN_OR_RETURN(Expression value, parse_expression());
        m.items.push_back(ProjectionItem{ProjectionItem::Kind::Entry, std::move(key),
                                         std::make_unique<Expression>(std::move(value))});
      } else {
        m.items.push_back(ProjectionItem{ProjectionItem::Kind::Variable, std::move(key), nullptr});
      }
    }
    if (!at(TokenKind::Comma)) break;
    advance();
  }
  TESSARN_TRY(expect(TokenKind::RBrace));
  return Expression(std::move(m));
}

}  // namespace tessarn::gql
