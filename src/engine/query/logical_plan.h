#pragma once
// The logical plan: the query engine's form between the syntax tree and the physical operators.
// A plan is a strict tree of LogicalOperator values whose expressions are LogicalExpression
// values; it names variables, labels, edge types and properties by string. Every operator owns its
// inputs outright, so copying a plan clones it entirely. The translator builds it, the binder
// checks it, parameter substitution and the optimizer rewrite it, the planner consumes it. Passes
// reach the children of a node through engine/query/plan_visit.h, the one place that knows them.
//
// debug() gives the structured text users see in messages and in explain output, e.g.
//   Binary { left: Property { variable: "a", property: "age" }, op: Gt, right: Literal(Int64(30)) }

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "gql/ast.h"  // SortOrder
#include "common/operators.h"
#include "common/value.h"

namespace tessarn::logical {

// An owning, deep-copying pointer: the plan's tree edges. Never null except after a move.
template <typename T>
class Box {
 public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T* get() const { return ptr_.get(); }
  // Gives up ownership (the box is empty afterwards).
  std::unique_ptr<T> take() { return std::move(ptr_); }

 private:
  std::unique_ptr<T> ptr_;
};

struct LogicalExpression;
struct LogicalOperator;

// Whether T is one of a variant's alternatives (an exact check that does not recurse into them).
template <typename T, typename V>
struct IsAlternative;
template <typename T, typename... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::disjunction<std::is_same<T, Ts>...> {};
using ExprBox = Box<LogicalExpression>;
using OpBox = Box<LogicalOperator>;

// Enumerations; each member's name is its debug text.
enum class ExpandDirection : uint8_t { Outgoing, Incoming, Both };
enum class JoinType : uint8_t { Inner, Left, Right, Full, Cross, Semi, Anti };
enum class AggregateFunction : uint8_t { Count, Sum, Avg, Min, Max, Collect, PercentileCont, PercentileDisc, StDev, StDevP };
using tessarn::BinaryOp;
using tessarn::SortOrder;
using tessarn::UnaryOp;

std::string_view name_of(ExpandDirection d);
std::string_view name_of(JoinType t);
std::string_view name_of(AggregateFunction f);
using tessarn::name_of;
std::string_view name_of(SortOrder order);

// Expression alternatives, in their fixed order (0-18).
namespace expr {
struct Literal {
  Value value;
};
struct Variable {
  std::string name;
};
struct Property {
  std::string variable;
  std::string property;
};
struct Binary {
  ExprBox left;
  BinaryOp op;
  ExprBox right;
};
struct Unary {
  UnaryOp op;
  ExprBox operand;
};
struct FunctionCall {
  std::string name;
  std::vector<LogicalExpression> args;
  bool distinct = false;  // an aggregate over distinct values
};
struct List {
  std::vector<LogicalExpression> elements;
};
struct MapEntry {
  std::string key;
  ExprBox value;
};
struct Map {
  std::vector<MapEntry> entries;
};
struct IndexAccess {
  ExprBox base;
  ExprBox index;
};
struct SliceAccess {
  ExprBox base;
  std::optional<ExprBox> start;
  std::optional<ExprBox> end;
};
struct WhenClause {
  ExprBox condition;
  ExprBox result;
};
struct Case {
  std::optional<ExprBox> operand;
  std::vector<WhenClause> when_clauses;
  std::optional<ExprBox> else_clause;
};
struct Parameter {
  std::string name;
};  // without "$"
struct Labels {
  std::string variable;
};
struct Type {
  std::string variable;
};
struct Id {
  std::string variable;
};
struct ListComprehension {
  std::string variable;
  ExprBox list_expr;
  std::optional<ExprBox> filter_expr;
  ExprBox map_expr;
};
struct ExistsSubquery {
  OpBox plan;
};
struct CountSubquery {
  OpBox plan;
};
// reduce(accumulator = init, variable IN list | step).
struct Reduce {
  std::string accumulator;
  ExprBox init;
  std::string variable;
  ExprBox list;
  ExprBox step;
};
}  // namespace expr

struct LogicalExpression {
  using Node = std::variant<expr::Literal, expr::Variable, expr::Property, expr::Binary, expr::Unary,
                            expr::FunctionCall, expr::List, expr::Map, expr::IndexAccess, expr::SliceAccess,
                            expr::Case, expr::Parameter, expr::Labels, expr::Type, expr::Id,
                            expr::ListComprehension, expr::ExistsSubquery, expr::CountSubquery, expr::Reduce>;
  Node node;

  template <typename T>
    requires IsAlternative<std::decay_t<T>, Node>::value
  LogicalExpression(T&& alternative) : node(std::forward<T>(alternative)) {}
  LogicalExpression(const LogicalExpression& other);
  LogicalExpression(LogicalExpression&&) noexcept = default;
  LogicalExpression& operator=(const LogicalExpression& other);
  LogicalExpression& operator=(LogicalExpression&&) noexcept = default;
  // Copying and freeing work through a list, not recursion, so long "a OR b OR ..." chains and
  // deep nesting cannot exhaust the stack.
  ~LogicalExpression();

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }

  std::string debug() const;
};

// Record types used inside operators.
// `text` is the item as written, which names its column when there is no alias (empty: the
// expression's default name). It is not part of the debug text.
struct Projection {
  LogicalExpression expression;
  std::optional<std::string> alias;
  std::string text = {};
};
struct ReturnItem {
  LogicalExpression expression;
  std::optional<std::string> alias;
  std::string text = {};
};
struct SortKey {
  LogicalExpression expression;
  SortOrder order = SortOrder::Ascending;
};
struct AggregateExpr {
  AggregateFunction function;
  std::optional<LogicalExpression> expression;  // absent for a count of rows
  bool distinct = false;
  std::optional<std::string> alias;
  std::optional<LogicalExpression> fraction = {};  // percentileCont / percentileDisc: a constant in [0, 1]
};
struct JoinCondition {  // equality of the two sides
  LogicalExpression left;
  LogicalExpression right;
};
struct TripleComponent {
  struct Variable {
    std::string name;
  };
  struct Iri {
    std::string iri;
  };
  std::variant<Variable, Iri, Value> value;  // Variable, Iri, Literal
};
using PropertyList = std::vector<std::pair<std::string, LogicalExpression>>;

// Operator records, in the order of the alternatives (0-28).
struct NodeScanOp {
  std::string variable;
  std::optional<std::string> label;
  std::optional<OpBox> input;
};
struct EdgeScanOp {
  std::string variable;
  std::optional<std::string> edge_type;
  std::optional<OpBox> input;
};
// With `variable_length` (or a shortest-path search) the expansion follows paths of min_hops to
// max_hops edges (no bound: any length) that use no edge twice; the edge variable then binds the
// list of the path's edges, `nodes_variable` the list of its inner nodes, and every edge must
// have one of `edge_types` (empty: any) and the properties in `edge_properties` (constants or
// parameters).
struct ExpandOp {
  std::string from_variable;
  std::string to_variable;
  std::optional<std::string> edge_variable;
  ExpandDirection direction = ExpandDirection::Outgoing;
  std::optional<std::string> edge_type;
  uint32_t min_hops = 1;
  std::optional<uint32_t> max_hops;
  OpBox input;
  bool variable_length = false;
  gql::PathSearch search = gql::PathSearch::All;
  std::vector<std::string> edge_types = {};
  PropertyList edge_properties = {};
  std::optional<std::string> nodes_variable = {};
  // A shortest-path search of an OPTIONAL MATCH: a row without a path passes on with NULL lists.
  bool optional = false;
};
struct FilterOp {
  LogicalExpression predicate;
  OpBox input;
};
struct ProjectOp {
  std::vector<Projection> projections;
  OpBox input;
};
struct JoinOp {
  OpBox left;
  OpBox right;
  JoinType join_type;
  std::vector<JoinCondition> conditions;
};
// `group_names` names the group columns (one per group expression); empty: their default names.
struct AggregateOp {
  std::vector<LogicalExpression> group_by;
  std::vector<AggregateExpr> aggregates;
  OpBox input;
  std::vector<std::string> group_names = {};
};
// `parameter` names a query parameter ($name) that still has to supply `count`; parameter
// substitution resolves it and clears it. A plan that still carries one when it is planned was run
// without that parameter and must fail with "Missing parameter: $name", never ignore the clause.
struct LimitOp {
  uint64_t count = 0;
  std::optional<std::string> parameter;
  OpBox input;
};
struct SkipOp {
  uint64_t count = 0;
  std::optional<std::string> parameter;
  OpBox input;
};
struct SortOp {
  std::vector<SortKey> keys;
  OpBox input;
};
struct DistinctOp {
  OpBox input;
};
struct CreateNodeOp {
  std::string variable;
  std::vector<std::string> labels;
  PropertyList properties;
  std::optional<OpBox> input;
};
struct CreateEdgeOp {
  std::optional<std::string> variable;
  std::string from_variable;
  std::string to_variable;
  std::string edge_type;
  PropertyList properties;
  OpBox input;
};
struct DeleteNodeOp {
  std::string variable;
  OpBox input;
};
struct DeleteEdgeOp {
  std::string variable;
  OpBox input;
};
struct SetPropertyOp {
  std::string variable;
  PropertyList properties;
  bool replace = false;
  OpBox input;
};
struct AddLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  OpBox input;
};
struct RemoveLabelOp {
  std::string variable;
  std::vector<std::string> labels;
  OpBox input;
};
struct ReturnOp {
  std::vector<ReturnItem> items;
  bool distinct = false;
  OpBox input;
};
struct EmptyOp {};
struct TripleScanOp {
  TripleComponent subject;
  TripleComponent predicate;
  TripleComponent object;
  std::optional<TripleComponent> graph;
  std::optional<OpBox> input;
};
struct UnionOp {
  std::vector<LogicalOperator> inputs;
};
struct LeftJoinOp {
  OpBox left;
  OpBox right;
  std::optional<LogicalExpression> condition;
};
struct AntiJoinOp {
  OpBox left;
  OpBox right;
};
struct BindOp {
  LogicalExpression expression;
  std::string variable;
  OpBox input;
};
struct UnwindOp {
  LogicalExpression expression;
  std::string variable;
  OpBox input;
};
struct MergeOp {
  std::string variable;
  std::vector<std::string> labels;
  PropertyList match_properties;
  PropertyList on_create;
  PropertyList on_match;
  OpBox input;
};

// One write of a CREATE, SET, REMOVE or DELETE clause, made for every input row in turn.
struct WriteAction {
  enum class Kind : uint8_t { CreateNode, CreateEdge, SetProperty, SetAll, AddLabels, RemoveLabels, Delete, MergeNode,
                              MergePath };
  Kind kind = Kind::CreateNode;
  // The node or edge created or changed (Delete: unused).
  std::string variable;
  // CreateEdge: its ends.
  std::string from;
  std::string to;
  // CreateNode, AddLabels, RemoveLabels: labels; CreateEdge: its one type.
  std::vector<std::string> labels;
  // CreateNode, CreateEdge: the properties; SetProperty: one entry (a NULL value removes it).
  PropertyList properties;
  // SetAll: the map (or node or edge) whose properties are taken; Delete: what is deleted;
  // MergePath: the pattern as an EXISTS block, whose rows are the matches. The actions after a
  // MergePath are those that create the pattern when a row has no match.
  std::optional<LogicalExpression> value;
  bool replace = false;  // SetAll: "=" (every other property goes) rather than "+="
  bool detach = false;   // Delete: the nodes' edges go too
  // Delete: what `value` holds where the query knows it: a list of edges or a path (a map of
  // "nodes" and "relationships" ids) rather than one node or edge.
  enum class Holds : uint8_t { Entity, Edges, Path };
  Holds holds = Holds::Entity;
  // MergeNode: the Bool variable saying whether the node was created (else matched); a row per
  // matching node, or one with the node created from `labels` and `properties`.
  std::string flag;
  // Non-empty: the action is made only in rows where this Bool variable is `condition_value`.
  std::string condition;
  bool condition_value = true;
};
// A writing clause: its actions for every input row, after every input row has been read, and
// before any row is passed on (so no clause sees its own changes half done).
struct UpdateOp {
  std::vector<WriteAction> actions;
  OpBox input;
  bool pass_rows = true;  // false: the query ends here and returns no rows
};

// OPTIONAL MATCH from variables the rows already bind: `block` (an EXISTS block, whose Empty leaf
// is the input row) is matched for each input row; every match is a row, and a row without one
// comes out once with NULL for `variables` (the block's new node and edge variables).
struct OptionalOp {
  LogicalExpression block;
  std::vector<std::string> variables;
  std::vector<uint8_t> variable_kinds;  // per variable: 0 node, 1 edge, 2 a list of edges or a path
  OpBox input;
};

struct LogicalOperator {
  using Node = std::variant<NodeScanOp, EdgeScanOp, ExpandOp, FilterOp, ProjectOp, JoinOp, AggregateOp,
                            LimitOp, SkipOp, SortOp, DistinctOp, CreateNodeOp, CreateEdgeOp, DeleteNodeOp,
                            DeleteEdgeOp, SetPropertyOp, AddLabelOp, RemoveLabelOp, ReturnOp, EmptyOp,
                            TripleScanOp, UnionOp, LeftJoinOp, AntiJoinOp, BindOp, UnwindOp, MergeOp, UpdateOp,
                            OptionalOp>;
  Node node;

  template <typename T>
    requires IsAlternative<std::decay_t<T>, Node>::value
  LogicalOperator(T&& record) : node(std::forward<T>(record)) {}
  LogicalOperator(const LogicalOperator& other);
  LogicalOperator(LogicalOperator&&) noexcept = default;
  LogicalOperator& operator=(const LogicalOperator& other);
  LogicalOperator& operator=(LogicalOperator&&) noexcept = default;
  // Copying and freeing work through a list, not recursion (plans can be thousands of levels deep).
  ~LogicalOperator();

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }

  std::string debug() const;
};

// Short constructors for the common expressions.
inline LogicalExpression variable(std::string name) { return expr::Variable{std::move(name)}; }
inline LogicalExpression property(std::string var, std::string prop) {
  return expr::Property{std::move(var), std::move(prop)};
}
inline LogicalExpression literal(Value v) { return expr::Literal{std::move(v)}; }
inline LogicalExpression binary(LogicalExpression left, BinaryOp op, LogicalExpression right) {
  return expr::Binary{ExprBox(std::move(left)), op, ExprBox(std::move(right))};
}

// Whether two expressions are the same expression (the same operators, names and constants, in the
// same shape). Compared iteratively, stopping at the first difference.
bool same_expression(const LogicalExpression& a, const LogicalExpression& b);

// The default name of a result column computed from `e`: a literal's debug text, a variable's
// name, "v.p" for a property, "f(...)" for a call, "expr" otherwise.
std::string output_column_name(const LogicalExpression& e);

}  // namespace tessarn::logical

namespace tessarn::logical {

// The names of an aggregation's output columns: one per group expression (its default name), then
// one per aggregate (its alias, or the function's lower-case name followed by "(...)").
std::vector<std::string> aggregate_output_columns(const AggregateOp& aggregate);

}  // namespace tessarn::logical
