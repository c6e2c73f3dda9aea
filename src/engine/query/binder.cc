#include "engine/query/binder.h"

#include <algorithm>
#include <string_view>

namespace tessarn {

using namespace logical;

namespace {

Error semantic(std::string message) {
  return Error::query(QueryError(QueryErrorKind::Semantic, std::move(message)));
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Anonymous names are made up by the translator and always accepted.
bool is_anonymous(std::string_view name) { return name.starts_with("_anon_"); }

VariableInfo as_node(const std::string& name) { return {name, LogicalType::node(), true, false}; }
VariableInfo as_edge(const std::string& name) { return {name, LogicalType::edge(), false, true}; }
VariableInfo plain(const std::string& name) { return {name, LogicalType::any(), false, false}; }

}  // namespace

void BindingContext::add_variable(const std::string& name, VariableInfo info) {
  if (!variables.contains(name)) variable_order.push_back(name);
  variables.insert_or_assign(name, std::move(info));
}

std::optional<VariableInfo> BindingContext::get(const std::string& name) const {
  auto it = variables.find(name);
  if (it == variables.end()) return std::nullopt;
  return it->second;
}

Result<BindingContext> Binder::bind(const LogicalOperator& plan) {
  TESSARN_TRY(bind_operator(plan));
  return context_;
}

Status Binder::bind_operator(const LogicalOperator& op) {
  auto bind_input = [this](const std::optional<OpBox>& input) -> Status {
    if (input) return bind_operator(**input);
    return {};
  };
  auto require = [this](const std::string& name, std::string_view prefix, std::string_view suffix) -> Status {
    if (!context_.contains(name)) return semantic(std::string(prefix) + quoted(name) + std::string(suffix));
    return {};
  };
  auto properties = [this](const PropertyList& list) -> Status {
    for (const auto& [key, value] : list) TESSARN_TRY(validate_expression(value));
    return {};
  };

  if (auto* o = op.as<NodeScanOp>()) {
    TESSARN_TRY(bind_input(o->input));
    context_.add_variable(o->variable, as_node(o->variable));
  } else if (auto* o = op.as<EdgeScanOp>()) {
    TESSARN_TRY(bind_input(o->input));
    context_.add_variable(o->variable, as_edge(o->variable));
  } else if (auto* o = op.as<ExpandOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    std::optional<VariableInfo> from = context_.get(o->from_variable);
    if (!from) return semantic("Undefined variable " + quoted(o->from_variable) + " in EXPAND");
    if (!from->is_node) {
      return semantic("Variable " + quoted(o->from_variable) + " is not a node, cannot expand from it");
    }
    if (o->edge_variable) context_.add_variable(*o->edge_variable, as_edge(*o->edge_variable));
    context_.add_variable(o->to_variable, as_node(o->to_variable));
  } else if (auto* o = op.as<FilterOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(validate_expression(o->predicate));
  } else if (auto* o = op.as<ProjectOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    for (const Projection& p : o->projections) TESSARN_TRY(validate_expression(p.expression));
  } else if (auto* o = op.as<JoinOp>()) {
    TESSARN_TRY(bind_operator(*o->left));
    TESSARN_TRY(bind_operator(*o->right));
    for (const JoinCondition& c : o->conditions) {
      TESSARN_TRY(validate_expression(c.left));
      TESSARN_TRY(validate_expression(c.right));
    }
  } else if (auto* o = op.as<LeftJoinOp>()) {
    TESSARN_TRY(bind_operator(*o->left));
    TESSARN_TRY(bind_operator(*o->right));
    if (o->condition) TESSARN_TRY(validate_expression(*o->condition));
  } else if (auto* o = op.as<AntiJoinOp>()) {
    TESSARN_TRY(bind_operator(*o->left));
    TESSARN_TRY(bind_operator(*o->right));
  } else if (auto* o = op.as<UnionOp>()) {
    for (const LogicalOperator& input : o->inputs) TESSARN_TRY(bind_operator(input));
  } else if (auto* o = op.as<AggregateOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    for (const LogicalExpression& e : o->group_by) TESSARN_TRY(validate_expression(e));
    for (const AggregateExpr& a : o->aggregates) {
      if (a.expression) TESSARN_TRY(validate_expression(*a.expression));
      if (a.alias) context_.add_variable(*a.alias, plain(*a.alias));
    }
  } else if (auto* o = op.as<SortOp>()) {
    TESSARN_TRY(bind_sort(*o));
  } else if (auto* o = op.as<LimitOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
  } else if (auto* o = op.as<SkipOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
  } else if (auto* o = op.as<DistinctOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
  } else if (auto* o = op.as<ReturnOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    for (const ReturnItem& item : o->items) TESSARN_TRY(validate_expression(item.expression));
  } else if (auto* o = op.as<CreateNodeOp>()) {
    TESSARN_TRY(bind_input(o->input));
    context_.add_variable(o->variable, as_node(o->variable));
    TESSARN_TRY(properties(o->properties));
  } else if (auto* o = op.as<CreateEdgeOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(require(o->from_variable, "Undefined source variable ", " in CREATE EDGE"));
    TESSARN_TRY(require(o->to_variable, "Undefined target variable ", " in CREATE EDGE"));
    if (o->variable) context_.add_variable(*o->variable, as_edge(*o->variable));
    TESSARN_TRY(properties(o->properties));
  } else if (auto* o = op.as<DeleteNodeOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in DELETE"));
  } else if (auto* o = op.as<DeleteEdgeOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in DELETE"));
  } else if (auto* o = op.as<SetPropertyOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in SET"));
    TESSARN_TRY(properties(o->properties));
  } else if (auto* o = op.as<AddLabelOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in SET labels"));
  } else if (auto* o = op.as<RemoveLabelOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in REMOVE labels"));
  } else if (auto* o = op.as<MergeOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(properties(o->match_properties));
    TESSARN_TRY(properties(o->on_create));
    TESSARN_TRY(properties(o->on_match));
    context_.add_variable(o->variable, as_node(o->variable));
  } else if (auto* o = op.as<BindOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(validate_expression(o->expression));
    context_.add_variable(o->variable, plain(o->variable));
  } else if (auto* o = op.as<UnwindOp>()) {
    TESSARN_TRY(bind_operator(*o->input));
    TESSARN_TRY(validate_expression(o->expression));
    context_.add_variable(o->variable, plain(o->variable));
  } else if (auto* o = op.as<TripleScanOp>()) {
    TESSARN_TRY(bind_input(o->input));
    auto introduce = [this](const TripleComponent& c) {
      auto* v = std::get_if<TripleComponent::Variable>(&c.value);
      if (v && !context_.contains(v->name)) context_.add_variable(v->name, plain(v->name));
    };
    introduce(o->subject);
    introduce(o->predicate);
    introduce(o->object);
    if (o->graph) introduce(*o->graph);
  }
  // Empty: nothing to check.
  return {};
}

// Sort keys over an aggregation (an aggregating RETURN's ORDER BY) name its output columns; the
// translator has already matched them to returned items, so those names are accepted as they are.
Status Binder::bind_sort(const SortOp& sort) {
  TESSARN_TRY(bind_operator(*sort.input));
  const LogicalOperator* below = sort.input.get();
  while (auto* distinct = below->as<DistinctOp>()) below = distinct->input.get();
  std::vector<std::string> columns;
  if (auto* aggregate = below->as<AggregateOp>()) columns = aggregate_output_columns(*aggregate);
  for (const SortKey& key : sort.keys) {
    auto* v = key.expression.as<expr::Variable>();
    if (v && std::find(columns.begin(), columns.end(), v->name) != columns.end()) continue;
    TESSARN_TRY(validate_expression(key.expression));
  }
  return {};
}

Status Binder::validate_expression(const LogicalExpression& expression) {
  auto known = [this](const std::string& name) { return context_.contains(name) || is_anonymous(name); };
  auto optional = [this](const std::optional<ExprBox>& e) -> Status {
    if (e) return validate_expression(**e);
    return {};
  };
  const auto& n = expression.node;
  if (auto* e = std::get_if<expr::Variable>(&n)) {
    if (!known(e->name)) return semantic("Undefined variable " + quoted(e->name));
  } else if (auto* e = std::get_if<expr::Property>(&n)) {
    if (!known(e->variable))
      return semantic("Undefined variable " + quoted(e->variable) + " in property access");
  } else if (auto* e = std::get_if<expr::Labels>(&n)) {
    if (!known(e->variable)) return semantic("Undefined variable " + quoted(e->variable) + " in function");
  } else if (auto* e = std::get_if<expr::Type>(&n)) {
    if (!known(e->variable)) return semantic("Undefined variable " + quoted(e->variable) + " in function");
  } else if (auto* e = std::get_if<expr::Id>(&n)) {
    if (!known(e->variable)) return semantic("Undefined variable " + quoted(e->variable) + " in function");
  } else if (auto* e = std::get_if<expr::Binary>(&n)) {
    // Left spine in a loop (chains are as deep as they are long); same order as left-then-right.
    std::vector<const expr::Binary*> spine{e};
    while (auto* b = spine.back()->left->as<expr::Binary>()) spine.push_back(b);
    TESSARN_TRY(validate_expression(*spine.back()->left));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) TESSARN_TRY(validate_expression(*(*it)->right));
  } else if (auto* e = std::get_if<expr::IndexAccess>(&n)) {
    TESSARN_TRY(validate_expression(*e->base));
    TESSARN_TRY(validate_expression(*e->index));
  } else if (auto* e = std::get_if<expr::Unary>(&n)) {
    TESSARN_TRY(validate_expression(*e->operand));
  } else if (auto* e = std::get_if<expr::FunctionCall>(&n)) {
    for (const LogicalExpression& a : e->args) TESSARN_TRY(validate_expression(a));
  } else if (auto* e = std::get_if<expr::List>(&n)) {
    for (const LogicalExpression& a : e->elements) TESSARN_TRY(validate_expression(a));
  } else if (auto* e = std::get_if<expr::Map>(&n)) {
    for (const expr::MapEntry& m : e->entries) TESSARN_TRY(validate_expression(*m.value));
  } else if (auto* e = std::get_if<expr::SliceAccess>(&n)) {
    TESSARN_TRY(validate_expression(*e->base));
    TESSARN_TRY(optional(e->start));
    TESSARN_TRY(optional(e->end));
  } else if (auto* e = std::get_if<expr::Case>(&n)) {
    TESSARN_TRY(optional(e->operand));
    for (const expr::WhenClause& w : e->when_clauses) {
      TESSARN_TRY(validate_expression(*w.condition));
      TESSARN_TRY(validate_expression(*w.result));
    }
    TESSARN_TRY(optional(e->else_clause));
  } else if (auto* e = std::get_if<expr::ListComprehension>(&n)) {
    TESSARN_TRY(validate_expression(*e->list_expr));
    TESSARN_TRY(optional(e->filter_expr));
    TESSARN_TRY(validate_expression(*e->map_expr));
  }
  // Literal, Parameter, ExistsSubquery, CountSubquery: accepted without looking inside.
  return {};
}

}  // namespace tessarn
