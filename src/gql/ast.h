#pragma once
// The GQL syntax tree: the parser's output and the translator's input. It records a query as
// written (clauses in order, patterns, expressions with their operators) and holds no resolved
// names, types or store references. Every node owns its children; lists keep the written order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/operators.h"

namespace tessarn {

// Shared with the logical plan's sort keys.
enum class SortOrder : uint8_t { Ascending, Descending };

}  // namespace tessarn

namespace tessarn::gql {

struct Expression;
struct QueryStatement;
using ExpressionPtr = std::unique_ptr<Expression>;

struct Literal {
  struct Null {};
  std::variant<Null, bool, int64_t, double, std::string> value;  // Null, Bool, Integer, Float, String
};


struct VariableRef {
  std::string name;
};
struct ParameterRef {
  std::string name;  // without "$"
};
struct PropertyAccess {
  std::string variable;
  std::string property;
};
struct BinaryExpr {
  BinaryOp op;
  ExpressionPtr left;
  ExpressionPtr right;
};
struct UnaryExpr {
  UnaryOp op;  // Not or Neg
  ExpressionPtr operand;
};
struct FunctionCall {
  std::string name;  // as written
  std::vector<Expression> args;
};
struct ListExpr {
  std::vector<Expression> elements;
};
struct CaseWhen {
  ExpressionPtr condition;
  ExpressionPtr result;
};
struct CaseExpr {
  ExpressionPtr operand;  // may be null
  std::vector<CaseWhen> when_clauses;
  ExpressionPtr else_clause;  // may be null
};
struct ExistsSubquery {
  std::unique_ptr<QueryStatement> query;
};
struct MapExpr {
  std::vector<std::pair<std::string, Expression>> entries;  // written order; keys as written
};

struct Expression {
  // Alternatives in their fixed order: Literal, Variable, Parameter, PropertyAccess, Binary, Unary,
  // FunctionCall, List, Case, ExistsSubquery, Map.
  std::variant<Literal, VariableRef, ParameterRef, PropertyAccess, BinaryExpr, UnaryExpr, FunctionCall,
               ListExpr, CaseExpr, ExistsSubquery, MapExpr>
      node;

  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, Expression> && std::is_constructible_v<decltype(node), T&&>)
  Expression(T&& alternative) : node(std::forward<T>(alternative)) {}
  Expression(Expression&&) noexcept = default;
  Expression& operator=(Expression&&) noexcept = default;
  // Long operator chains ("a OR b OR ...") form deep trees; their parts are released without
  // recursion so that no input can exhaust the stack on destruction.
  ~Expression();
};

// Calls f(child) for each direct sub-expression of `e` in written order (an EXISTS block's
// expressions are not children). Passes that walk every sub-expression use this listing.
template <typename F>
void for_each_child(const Expression& e, F&& f) {
  std::visit(
      [&f](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, BinaryExpr>) {
          f(*n.left);
          f(*n.right);
        } else if constexpr (std::is_same_v<T, UnaryExpr>) {
          f(*n.operand);
        } else if constexpr (std::is_same_v<T, FunctionCall>) {
          for (const Expression& a : n.args) f(a);
        } else if constexpr (std::is_same_v<T, ListExpr>) {
          for (const Expression& a : n.elements) f(a);
        } else if constexpr (std::is_same_v<T, CaseExpr>) {
          if (n.operand) f(*n.operand);
          for (const CaseWhen& w : n.when_clauses) {
            f(*w.condition);
            f(*w.result);
          }
          if (n.else_clause) f(*n.else_clause);
        } else if constexpr (std::is_same_v<T, MapExpr>) {
          for (const auto& entry : n.entries) f(entry.second);
        }
      },
      e.node);
}

// Patterns.

enum class EdgeDirection : uint8_t { Outgoing, Incoming, Both };

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, Expression>> properties;
  std::optional<SourceSpan> span;
};

// `*`, `*n`, `*n..m`, `*..m`, `*n..`: absent bounds are 1 (low) and none (high); `*n` is exactly n.
struct HopRange {
  std::optional<uint32_t> min;
  std::optional<uint32_t> max;
};

struct EdgePattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  EdgeDirection direction = EdgeDirection::Both;
  NodePattern target;
  std::optional<SourceSpan> span;
  std::vector<std::pair<std::string, Expression>> properties = {};
  std::optional<HopRange> hops = {};  // present: a variable-length edge
};

enum class PathSearch : uint8_t { All, Shortest, AllShortest };

// `p = (a)-[...]->(b)` names the path; shortestPath(...) / allShortestPaths(...) keep the
// shortest matches only.
struct PathPattern {
  NodePattern start;
  std::vector<EdgePattern> edges;
  std::optional<SourceSpan> span;
  std::optional<std::string> variable = {};
  PathSearch search = PathSearch::All;
};

// Node or Path.
using Pattern = std::variant<NodePattern, PathPattern>;

// Clauses.

struct WhereClause {
  Expression expression;
  std::optional<SourceSpan> span;
};

// A WHERE written right after a MATCH belongs to it: after an OPTIONAL MATCH it restricts the
// optional part only.
struct MatchClause {
  bool optional = false;
  std::vector<Pattern> patterns;
  std::optional<WhereClause> where_clause;
  std::optional<SourceSpan> span;
};

struct ReturnItem {
  Expression expression;
  std::optional<std::string> alias;
  // The expression's text as written (from its first token to its last), which names the result
  // column when there is no alias.
  std::string text;
  std::optional<SourceSpan> span;
};

struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  std::optional<WhereClause> where_clause;
  std::optional<SourceSpan> span;
};

struct OrderByItem {
  Expression expression;
  SortOrder order = SortOrder::Ascending;
  std::string text = {};  // the expression as written, for messages
};

struct OrderByClause {
  std::vector<OrderByItem> items;
  std::optional<SourceSpan> span;
};

struct ReturnClause {
  bool distinct = false;
  std::vector<ReturnItem> items;
  std::optional<OrderByClause> order_by;
  std::optional<Expression> skip;
  std::optional<Expression> limit;
  std::optional<SourceSpan> span;
};

// UNWIND expr AS variable: one row per element of a list, none for NULL, one for any other value.
struct UnwindClause {
  Expression expression;
  std::string variable;
  std::optional<SourceSpan> span;
};

// MATCH, WITH or UNWIND.
using QueryClause = std::variant<MatchClause, WithClause, UnwindClause>;

struct QueryStatement {
  // The reading clauses in written order (an EXISTS block holds only MATCH clauses).
  std::vector<QueryClause> clauses;
  ReturnClause return_clause;  // empty in an EXISTS block
  std::optional<SourceSpan> span;
};

// Stand-alone statements.

struct InsertStatement {
  std::vector<Pattern> patterns;
  std::optional<SourceSpan> span;
};
struct DeleteStatement {
  std::vector<std::string> variables;
  bool detach = false;
  std::optional<SourceSpan> span;
};
struct PropertyAssignment {
  std::string variable;
  std::string property;
  Expression value;
};
// Never produced by the parser; the translator handles it.
struct SetStatement {
  std::vector<PropertyAssignment> assignments;
  std::optional<SourceSpan> span;
};
using DataModificationStatement = std::variant<InsertStatement, DeleteStatement, SetStatement>;

struct PropertyDefinition {
  std::string name;
  std::string data_type;  // as written, unchecked
  bool nullable = true;   // false when NOT NULL was written
};
struct CreateNodeTypeStatement {
  std::string name;
  std::vector<PropertyDefinition> properties;
  std::optional<SourceSpan> span;
};
struct CreateEdgeTypeStatement {
  std::string name;
  std::vector<PropertyDefinition> properties;
  std::optional<SourceSpan> span;
};
using SchemaStatement = std::variant<CreateNodeTypeStatement, CreateEdgeTypeStatement>;

// Query, DataModification or Schema.
using Statement = std::variant<QueryStatement, DataModificationStatement, SchemaStatement>;

}  // namespace tessarn::gql
