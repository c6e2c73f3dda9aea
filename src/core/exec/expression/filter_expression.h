#pragma once
// FilterExpression: the expression tree the planner builds from a query's conditions (and any
// other computed value an operator evaluates per row). Each node owns its children; a missing
// optional child is a null pointer. Build trees with the factory functions, e.g.
//
//   auto cond = FilterExpression::binary(FilterExpression::property("n", "age"), BinaryOp::Gt,
//                                        FilterExpression::literal(Value::integer(30)));
//
// Trees may be arbitrarily deep (100,000 OR-ed conditions form a left-deep chain), so nothing walks
// them by recursion: destruction and compilation use explicit work lists.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/operators.h"
#include "common/value.h"
#include "core/store/graph_views.h"  // Direction: numbered like the plan's ExpandDirection

namespace tessarn {

struct FilterExpression;
struct SubqueryPlan;
using FilterExpressionPtr = std::unique_ptr<FilterExpression>;

namespace filter {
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
  FilterExpressionPtr left;
  BinaryOp op;
  FilterExpressionPtr right;
};
struct Unary {
  UnaryOp op;
  FilterExpressionPtr operand;
};
struct FunctionCall {
  std::string name;
  std::vector<FilterExpressionPtr> args;
};
struct List {
  std::vector<FilterExpressionPtr> elements;
};
struct MapEntry {
  std::string key;
  FilterExpressionPtr value;
};
struct Map {
  std::vector<MapEntry> entries;
};
struct IndexAccess {
  FilterExpressionPtr base;
  FilterExpressionPtr index;
};
struct SliceAccess {
  FilterExpressionPtr base;
  FilterExpressionPtr start;  // optional
  FilterExpressionPtr end;    // optional
};
struct WhenClause {
  FilterExpressionPtr condition;
  FilterExpressionPtr result;
};
struct Case {
  FilterExpressionPtr operand;  // optional
  std::vector<WhenClause> when_clauses;
  FilterExpressionPtr else_clause;  // optional
};
struct Id {
  std::string variable;
};
struct Labels {
  std::string variable;
};
struct Type {
  std::string variable;
};
struct ListComprehension {
  std::string variable;
  FilterExpressionPtr list_expr;
  FilterExpressionPtr filter_expr;  // optional
  FilterExpressionPtr map_expr;
};
// reduce(accumulator = init, variable IN list | step): step sees both names.
struct Reduce {
  std::string accumulator;
  FilterExpressionPtr init;
  std::string variable;
  FilterExpressionPtr list;
  FilterExpressionPtr step;
};
// An EXISTS block. With `plan`, the block is a planned sub-plan run over each outer row;
// without, it is the one-edge form: an edge of the type and direction from the node of
// `start_variable` to a node carrying every label of `end_labels`.
struct ExistsSubquery {
  std::string start_variable;
  std::optional<std::string> edge_type;
  std::vector<std::string> end_labels;  // empty: no label test
  Direction direction = Direction::Outgoing;
  std::shared_ptr<SubqueryPlan> plan;
};
}  // namespace filter

struct FilterExpression {
  // Alternatives in their fixed order (0-16).
  using Variant = std::variant<filter::Literal, filter::Variable, filter::Property, filter::Binary, filter::Unary,
                               filter::FunctionCall, filter::List, filter::Map, filter::IndexAccess,
                               filter::SliceAccess, filter::Case, filter::Id, filter::Labels, filter::Type,
                               filter::ListComprehension, filter::ExistsSubquery, filter::Reduce>;
  Variant node;

  explicit FilterExpression(Variant v) : node(std::move(v)) {}
  FilterExpression(const FilterExpression&) = delete;
  FilterExpression& operator=(const FilterExpression&) = delete;
  // Iterative: a chain of any depth is released without recursion.
  ~FilterExpression();

  // Calls f(slot) for each child slot of this node in evaluation order (left before right, base
  // before index, CASE operand, each when/then pair, else); an optional child's slot may be null.
  // Destruction and the compiler reach children through this one listing.
  template <typename F>
  void for_each_child_slot(F&& f);

  // The same listing, read-only: f(child) with a null child for a missing optional one.
  template <typename F>
  void for_each_child(F&& f) const {
    const_cast<FilterExpression*>(this)->for_each_child_slot(
        [&f](const FilterExpressionPtr& slot) { f(static_cast<const FilterExpression*>(slot.get())); });
  }

  // Moves this node's direct children (the non-null ones) onto `out`.
  void release_children(std::vector<FilterExpressionPtr>& out);

  // Factories. Optional children may be passed as nullptr.
  static FilterExpressionPtr literal(Value value);
  static FilterExpressionPtr variable(std::string name);
  static FilterExpressionPtr property(std::string variable, std::string property);
  static FilterExpressionPtr binary(FilterExpressionPtr left, BinaryOp op, FilterExpressionPtr right);
  static FilterExpressionPtr unary(UnaryOp op, FilterExpressionPtr operand);
  static FilterExpressionPtr function_call(std::string name, std::vector<FilterExpressionPtr> args);
  static FilterExpressionPtr list(std::vector<FilterExpressionPtr> elements);
  static FilterExpressionPtr map(std::vector<filter::MapEntry> entries);
  static FilterExpressionPtr index_access(FilterExpressionPtr base, FilterExpressionPtr index);
  static FilterExpressionPtr slice_access(FilterExpressionPtr base, FilterExpressionPtr start, FilterExpressionPtr end);
  static FilterExpressionPtr case_of(FilterExpressionPtr operand, std::vector<filter::WhenClause> when_clauses,
                                     FilterExpressionPtr else_clause);
  static FilterExpressionPtr id(std::string variable);
  static FilterExpressionPtr labels(std::string variable);
  static FilterExpressionPtr type(std::string variable);
  static FilterExpressionPtr list_comprehension(std::string variable, FilterExpressionPtr list_expr,
                                                FilterExpressionPtr filter_expr, FilterExpressionPtr map_expr);
  static FilterExpressionPtr exists_subquery(std::string start_variable, std::optional<std::string> edge_type,
                                             std::vector<std::string> end_labels, Direction direction);
  static FilterExpressionPtr exists_plan(std::shared_ptr<SubqueryPlan> plan);
  static FilterExpressionPtr reduce(std::string accumulator, FilterExpressionPtr init, std::string variable,
                                    FilterExpressionPtr list, FilterExpressionPtr step);
};

template <typename F>
void FilterExpression::for_each_child_slot(F&& f) {
  std::visit(
      [&f](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, filter::Binary>) {
          f(n.left);
          f(n.right);
        } else if constexpr (std::is_same_v<T, filter::Unary>) {
          f(n.operand);
        } else if constexpr (std::is_same_v<T, filter::FunctionCall>) {
          for (auto& a : n.args) f(a);
        } else if constexpr (std::is_same_v<T, filter::List>) {
          for (auto& e : n.elements) f(e);
        } else if constexpr (std::is_same_v<T, filter::Map>) {
          for (auto& e : n.entries) f(e.value);
        } else if constexpr (std::is_same_v<T, filter::IndexAccess>) {
          f(n.base);
          f(n.index);
        } else if constexpr (std::is_same_v<T, filter::SliceAccess>) {
          f(n.base);
          f(n.start);
          f(n.end);
        } else if constexpr (std::is_same_v<T, filter::Case>) {
          f(n.operand);
          for (auto& w : n.when_clauses) {
            f(w.condition);
            f(w.result);
          }
          f(n.else_clause);
        } else if constexpr (std::is_same_v<T, filter::ListComprehension>) {
          f(n.list_expr);
          f(n.filter_expr);
          f(n.map_expr);
        } else if constexpr (std::is_same_v<T, filter::Reduce>) {
          f(n.init);
          f(n.list);
          f(n.step);
        }
        // Literal, Variable, Property, Id, Labels, Type, ExistsSubquery: leaves.
      },
      node);
}

// Helpers for building argument lists: make_args(a, b, c) moves the pointers into a vector.
template <typename... Ts>
std::vector<FilterExpressionPtr> make_args(Ts&&... exprs) {
  std::vector<FilterExpressionPtr> out;
  out.reserve(sizeof...(exprs));
  (out.push_back(std::forward<Ts>(exprs)), ...);
  return out;
}

}  // namespace tessarn
