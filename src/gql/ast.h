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
  bool distinct = false;  // count(DISTINCT x)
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
// base[index]; also base.key on anything but a plain variable (index then a string literal).
struct IndexExpr {
  ExpressionPtr base;
  ExpressionPtr index;
};
// base[start..end]; either bound may be missing.
struct SliceExpr {
  ExpressionPtr base;
  ExpressionPtr start;  // may be null
  ExpressionPtr end;    // may be null
};
// [x IN list WHERE pred | map] and the quantifiers all/any/none/single(x IN list WHERE pred).
enum class ListForm : uint8_t { Comprehension, All, Any, None, Single };
struct ComprehensionExpr {
  ListForm form = ListForm::Comprehension;
  std::string variable;
  ExpressionPtr list;
  ExpressionPtr where;  // may be null
  ExpressionPtr map;    // may be null; always null for a quantifier
};
// reduce(accumulator = init, variable IN list | step): `over` holds the variable, the list and
// the step (as its map). Held apart so that every Expression stays small (parser frames hold many).
struct ReduceExpr {
  std::string accumulator;
  ExpressionPtr init;
  std::unique_ptr<ComprehensionExpr> over;
};
// One item of a map projection: .key, .*, key: value, or a variable (its name is the key).
struct ProjectionItem {
  enum class Kind : uint8_t { Property, AllProperties, Entry, Variable } kind;
  std::string key;      // the property, entry key or variable name (empty for .*)
  ExpressionPtr value;  // Entry only
};
// variable {items}: a map built from a node, edge or map.
struct MapProjection {
  std::string variable;
  std::vector<ProjectionItem> items;
};
// operand:A:B, true when the node has every label.
struct LabelTest {
  ExpressionPtr operand;
  std::vector<std::string> labels;
};

struct Expression {
  // Alternatives in their fixed order: Literal, Variable, Parameter, PropertyAccess, Binary, Unary,
  // FunctionCall, List, Case, ExistsSubquery, Map, Index, Slice, Comprehension, Reduce,
  // MapProjection, LabelTest.
  std::variant<Literal, VariableRef, ParameterRef, PropertyAccess, BinaryExpr, UnaryExpr, FunctionCall,
               ListExpr, CaseExpr, ExistsSubquery, MapExpr, IndexExpr, SliceExpr, ComprehensionExpr, ReduceExpr,
               MapProjection, LabelTest>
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
        } else if constexpr (std::is_same_v<T, IndexExpr>) {
          f(*n.base);
          f(*n.index);
        } else if constexpr (std::is_same_v<T, SliceExpr>) {
          f(*n.base);
          if (n.start) f(*n.start);
          if (n.end) f(*n.end);
        } else if constexpr (std::is_same_v<T, ComprehensionExpr>) {
          f(*n.list);
          if (n.where) f(*n.where);
          if (n.map) f(*n.map);
        } else if constexpr (std::is_same_v<T, ReduceExpr>) {
          f(*n.init);
          f(*n.over->list);
          f(*n.over->map);
        } else if constexpr (std::is_same_v<T, MapProjection>) {
          for (const ProjectionItem& item : n.items)
            if (item.value) f(*item.value);
        } else if constexpr (std::is_same_v<T, LabelTest>) {
          f(*n.operand);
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

struct OrderByItem {
  Expression expression;
  SortOrder order = SortOrder::Ascending;
  std::string text = {};  // the expression as written, for messages
};

struct OrderByClause {
  std::vector<OrderByItem> items;
  std::optional<SourceSpan> span;
};

// `star`: "*" was written first (every variable in scope, then the items).
struct ReturnClause {
  bool distinct = false;
  bool star = false;
  std::vector<ReturnItem> items;
  std::optional<OrderByClause> order_by;
  std::optional<Expression> skip;
  std::optional<Expression> limit;
  std::optional<SourceSpan> span;
};

// WITH projects like RETURN and may then filter: its ORDER BY, SKIP and LIMIT come before WHERE.
struct WithClause {
  std::vector<ReturnItem> items;
  bool distinct = false;
  bool star = false;
  std::optional<OrderByClause> order_by;
  std::optional<Expression> skip;
  std::optional<Expression> limit;
  std::optional<WhereClause> where_clause;
  std::optional<SourceSpan> span;
};

// UNWIND expr AS variable: one row per element of a list, none for NULL, one for any other value.
struct UnwindClause {
  Expression expression;
  std::string variable;
  std::optional<SourceSpan> span;
};

// Writing clauses.

// CREATE patterns (INSERT of paths reads the same way).
struct CreateClause {
  std::vector<Pattern> patterns;
  std::optional<SourceSpan> span;
};

// One item of SET (and of MERGE's ON CREATE / ON MATCH): `v.key = value`, `v = value` (replace
// every property), `v += value` (merge a map in), or `v:Label...`.
struct SetItem {
  enum class Kind : uint8_t { Property, ReplaceAll, MergeAll, Labels };
  Kind kind = Kind::Property;
  std::string variable;
  std::string key;
  std::optional<Expression> value;
  std::vector<std::string> labels;
};
struct SetClause {
  std::vector<SetItem> items;
  std::optional<SourceSpan> span;
};

// REMOVE v.key or REMOVE v:Label...
struct RemoveItem {
  std::string variable;
  std::optional<std::string> key;
  std::vector<std::string> labels;
};
struct RemoveClause {
  std::vector<RemoveItem> items;
  std::optional<SourceSpan> span;
};

struct DeleteClause {
  std::vector<Expression> targets;
  bool detach = false;
  std::optional<SourceSpan> span;
};

struct MergeClause {
  Pattern pattern;
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
  std::optional<SourceSpan> span;
};

// MATCH, WITH, UNWIND, or a writing clause.
using QueryClause = std::variant<MatchClause, WithClause, UnwindClause, CreateClause, SetClause, RemoveClause,
                                 DeleteClause, MergeClause>;

struct QueryStatement;
// A query after UNION [ALL].
struct UnionPart {
  bool all = false;
  std::unique_ptr<QueryStatement> query;
};

struct QueryStatement {
  // The clauses in written order (an EXISTS block holds only MATCH clauses).
  std::vector<QueryClause> clauses;
  ReturnClause return_clause;  // empty in an EXISTS block
  // False for a query that ends with a writing clause.
  bool returns = true;
  std::vector<UnionPart> unions;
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
// CREATE INDEX [IF NOT EXISTS] FOR (n:Label) ON (n.key) / CREATE INDEX ON :Label(key), and
// DROP INDEX [IF EXISTS] in the same two forms. `tolerant`: IF [NOT] EXISTS was written.
struct IndexStatement {
  bool create = true;
  std::string label;
  std::string key;
  bool tolerant = false;
};
using SchemaStatement = std::variant<CreateNodeTypeStatement, CreateEdgeTypeStatement, IndexStatement>;

// Query, DataModification or Schema.
using Statement = std::variant<QueryStatement, DataModificationStatement, SchemaStatement>;

}  // namespace tessarn::gql
