/*
 * Builds FilterExpression nodes and frees them. Each factory wraps one filter alternative in the
 * Variant through make and returns it as a uniquely owned pointer, moving strings, child pointers
 * and vectors in. The destructor frees a tree without recursion: it moves the root's children onto
 * a pending list, then repeatedly pops one and moves that node's children onto the list, so each
 * popped node is destroyed with no children left. Both release_children and the destructor reach
 * children only through for_each_child_slot, so a child-bearing alternative left out of that
 * listing would have its subtree destroyed recursively by its own pointers.
 */
#include "core/exec/expression/filter_expression.h"

namespace tessarn {

namespace {

// Null slots, which are missing optional children, are skipped, so the work list only holds real
// nodes and the destructor loop can dereference every popped entry.
void take(FilterExpressionPtr& child, std::vector<FilterExpressionPtr>& out) {
  if (child) out.push_back(std::move(child));
}

template <typename T>
FilterExpressionPtr make(T alternative) {
  return std::make_unique<FilterExpression>(FilterExpression::Variant(std::move(alternative)));
}

}  // namespace

void FilterExpression::release_children(std::vector<FilterExpressionPtr>& out) {
  for_each_child_slot([&out](FilterExpressionPtr& child) { take(child, out); });
}

// For a left-deep OR chain, pending never holds more than two entries: the root pushes its inner
// OR and its right leaf, the leaf is popped first and adds nothing, then the inner OR pushes its
// own inner OR and leaf.
FilterExpression::~FilterExpression() {
  std::vector<FilterExpressionPtr> pending;
  release_children(pending);
  while (!pending.empty()) {
    FilterExpressionPtr next = std::move(pending.back());
    pending.pop_back();
    next->release_children(pending);
    // `next` now has no children, so its destructor does not go deeper.
  }
}

FilterExpressionPtr FilterExpression::literal(Value value) { return make(filter::Literal{std::move(value)}); }
FilterExpressionPtr FilterExpression::variable(std::string name) { return make(filter::Variable{std::move(name)}); }
FilterExpressionPtr FilterExpression::property(std::string variable, std::string property) {
  return make(filter::Property{std::move(variable), std::move(property)});
}
FilterExpressionPtr FilterExpression::binary(FilterExpressionPtr left, BinaryOp op, FilterExpressionPtr right) {
  return make(filter::Binary{std::move(left), op, std::move(right)});
}
FilterExpressionPtr FilterExpression::unary(UnaryOp op, FilterExpressionPtr operand) {
  return make(filter::Unary{op, std::move(operand)});
}
FilterExpressionPtr FilterExpression::function_call(std::string name, std::vector<FilterExpressionPtr> args) {
  return make(filter::FunctionCall{std::move(name), std::move(args)});
}
FilterExpressionPtr FilterExpression::list(std::vector<FilterExpressionPtr> elements) {
  return make(filter::List{std::move(elements)});
}
FilterExpressionPtr FilterExpression::map(std::vector<filter::MapEntry> entries) {
  return make(filter::Map{std::move(entries)});
}
FilterExpressionPtr FilterExpression::index_access(FilterExpressionPtr base, FilterExpressionPtr index) {
  return make(filter::IndexAccess{std::move(base), std::move(index)});
}
FilterExpressionPtr FilterExpression::slice_access(FilterExpressionPtr base, FilterExpressionPtr start,
                                                   FilterExpressionPtr end) {
  return make(filter::SliceAccess{std::move(base), std::move(start), std::move(end)});
}
FilterExpressionPtr FilterExpression::case_of(FilterExpressionPtr operand, std::vector<filter::WhenClause> when_clauses,
                                              FilterExpressionPtr else_clause) {
  return make(filter::Case{std::move(operand), std::move(when_clauses), std::move(else_clause)});
}
FilterExpressionPtr FilterExpression::id(std::string variable) { return make(filter::Id{std::move(variable)}); }
FilterExpressionPtr FilterExpression::labels(std::string variable) { return make(filter::Labels{std::move(variable)}); }
FilterExpressionPtr FilterExpression::type(std::string variable) { return make(filter::Type{std::move(variable)}); }
FilterExpressionPtr FilterExpression::list_comprehension(std::string variable, FilterExpressionPtr list_expr,
                                                         FilterExpressionPtr filter_expr, FilterExpressionPtr map_expr) {
  return make(filter::ListComprehension{std::move(variable), std::move(list_expr), std::move(filter_expr),
                                        std::move(map_expr)});
}
// The one-edge EXISTS form: plan stays null, and that null is what tells these nodes apart from
// the ones exists_plan makes.
FilterExpressionPtr FilterExpression::exists_subquery(std::string start_variable, std::optional<std::string> edge_type,
                                                      std::vector<std::string> end_labels, Direction direction) {
  return make(filter::ExistsSubquery{std::move(start_variable), std::move(edge_type), std::move(end_labels), direction,
                                     nullptr});
}

FilterExpressionPtr FilterExpression::reduce(std::string accumulator, FilterExpressionPtr init, std::string variable,
                                             FilterExpressionPtr list, FilterExpressionPtr step) {
  return make(filter::Reduce{std::move(accumulator), std::move(init), std::move(variable), std::move(list),
                             std::move(step)});
}

// Planned EXISTS: the one-edge fields stay empty and only plan describes the block, while
// direction keeps Outgoing.
FilterExpressionPtr FilterExpression::exists_plan(std::shared_ptr<SubqueryPlan> plan) {
  return make(filter::ExistsSubquery{{}, std::nullopt, {}, Direction::Outgoing, std::move(plan)});
}

}  // namespace tessarn
