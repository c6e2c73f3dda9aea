#include "engine/query/binder.h"

#include <algorithm>
#include <string_view>

#include "engine/query/plan_visit.h"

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
  BindingContext result = context_;
  while (!pending_blocks_.empty()) {
    PendingBlock block = std::move(pending_blocks_.back());
    pending_blocks_.pop_back();
    context_ = std::move(block.context);
    return_sorts_.clear();
    TESSARN_TRY(bind_operator(*block.plan));
  }
  context_ = result;
  return result;
}

// Bottom-up: every operator's inputs are bound (in order) before its own checks, so variables are
// introduced below their uses and an error in an input is reported first.
Status Binder::bind_operator(const LogicalOperator& op) {
  auto enter = [this](const LogicalOperator& o) {
    if (auto* ret = o.as<ReturnOp>()) {
      if (auto* sort = ret->input->as<SortOp>()) return_sorts_.insert(sort);
    }
  };
  return visit_plan(op, enter, [this](const LogicalOperator& o) { return check_operator(o); });
}

Status Binder::check_operator(const LogicalOperator& op) {
  auto require = [this](const std::string& name, std::string_view prefix, std::string_view suffix) -> Status {
    if (!context_.contains(name)) return semantic(std::string(prefix) + quoted(name) + std::string(suffix));
    return {};
  };
  auto properties = [this](const PropertyList& list) -> Status {
    for (const auto& [key, value] : list) TESSARN_TRY(validate_expression(value));
    return {};
  };
  // Operators that only check their expressions, in order.
  auto expressions = [this, &op]() -> Status {
    Status status;
    for_each_expression(op, [this, &status](const LogicalExpression& e) {
      if (status.ok()) status = validate_expression(e);
    });
    return status;
  };

  if (auto* o = op.as<NodeScanOp>()) {
    context_.add_variable(o->variable, as_node(o->variable));
  } else if (auto* o = op.as<EdgeScanOp>()) {
    context_.add_variable(o->variable, as_edge(o->variable));
  } else if (auto* o = op.as<ExpandOp>()) {
    std::optional<VariableInfo> from = context_.get(o->from_variable);
    if (!from) return semantic("Undefined variable " + quoted(o->from_variable) + " in EXPAND");
    if (!from->is_node) {
      return semantic("Variable " + quoted(o->from_variable) + " is not a node, cannot expand from it");
    }
    // A variable bound before is the same element again, so it must be of the same kind.
    if (std::optional<VariableInfo> to = context_.get(o->to_variable); to && !to->is_node) {
      return semantic("Variable " + quoted(o->to_variable) + " is not a node");
    }
    if (o->variable_length) {
      // The edge variable binds a list of edges, the inner nodes a list of nodes.
      TESSARN_TRY(expressions());
      if (o->edge_variable) context_.add_variable(*o->edge_variable, plain(*o->edge_variable));
      if (o->nodes_variable) context_.add_variable(*o->nodes_variable, plain(*o->nodes_variable));
    } else if (o->edge_variable) {
      if (std::optional<VariableInfo> edge = context_.get(*o->edge_variable); edge && !edge->is_edge) {
        return semantic("Variable " + quoted(*o->edge_variable) + " is not an edge");
      }
      context_.add_variable(*o->edge_variable, as_edge(*o->edge_variable));
    }
    context_.add_variable(o->to_variable, as_node(o->to_variable));
  } else if (auto* o = op.as<AggregateOp>()) {
    // An aggregate's alias is introduced right after its expression is checked; named group
    // columns after all of them (a grouped variable keeps its kind).
    for (const LogicalExpression& e : o->group_by) TESSARN_TRY(validate_expression(e));
    for (const AggregateExpr& a : o->aggregates) {
      if (a.expression) TESSARN_TRY(validate_expression(*a.expression));
      if (a.alias) context_.add_variable(*a.alias, plain(*a.alias));
    }
    std::vector<std::string> columns = aggregate_output_columns(*o);
    for (size_t i = 0; i < o->group_by.size(); ++i) {
      const std::string& name = columns[i];
      auto* v = o->group_by[i].as<expr::Variable>();
      std::optional<VariableInfo> info = v ? context_.get(v->name) : std::nullopt;
      VariableInfo renamed = info ? *info : plain(name);
      renamed.name = name;
      context_.add_variable(name, std::move(renamed));
    }
  } else if (auto* o = op.as<SortOp>()) {
    return check_sort(*o);
  } else if (auto* o = op.as<ReturnOp>()) {
    return check_return(*o);
  } else if (auto* o = op.as<ProjectOp>()) {
    return check_project(*o);
  } else if (auto* o = op.as<CreateNodeOp>()) {
    context_.add_variable(o->variable, as_node(o->variable));
    TESSARN_TRY(properties(o->properties));
  } else if (auto* o = op.as<CreateEdgeOp>()) {
    TESSARN_TRY(require(o->from_variable, "Undefined source variable ", " in CREATE EDGE"));
    TESSARN_TRY(require(o->to_variable, "Undefined target variable ", " in CREATE EDGE"));
    if (o->variable) context_.add_variable(*o->variable, as_edge(*o->variable));
    TESSARN_TRY(properties(o->properties));
  } else if (auto* o = op.as<DeleteNodeOp>()) {
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in DELETE"));
  } else if (auto* o = op.as<DeleteEdgeOp>()) {
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in DELETE"));
  } else if (auto* o = op.as<SetPropertyOp>()) {
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in SET"));
    TESSARN_TRY(properties(o->properties));
  } else if (auto* o = op.as<AddLabelOp>()) {
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in SET labels"));
  } else if (auto* o = op.as<RemoveLabelOp>()) {
    TESSARN_TRY(require(o->variable, "Undefined variable ", " in REMOVE labels"));
  } else if (auto* o = op.as<OptionalOp>()) {
    TESSARN_TRY(expressions());
    for (size_t i = 0; i < o->variables.size(); ++i) {
      const std::string& name = o->variables[i];
      const uint8_t kind = o->variable_kinds[i];
      context_.add_variable(name, kind == 0 ? as_node(name) : kind == 1 ? as_edge(name) : plain(name));
    }
  } else if (auto* o = op.as<UpdateOp>()) {
    TESSARN_TRY(expressions());
    for (const WriteAction& a : o->actions) {
      switch (a.kind) {
        case WriteAction::Kind::CreateNode: context_.add_variable(a.variable, as_node(a.variable)); break;
        case WriteAction::Kind::MergePath: context_.add_variable(a.flag, plain(a.flag)); break;
        case WriteAction::Kind::MergeNode:
          context_.add_variable(a.variable, as_node(a.variable));
          context_.add_variable(a.flag, plain(a.flag));
          break;
        case WriteAction::Kind::CreateEdge:
          TESSARN_TRY(require(a.from, "Undefined variable ", " in CREATE"));
          TESSARN_TRY(require(a.to, "Undefined variable ", " in CREATE"));
          context_.add_variable(a.variable, as_edge(a.variable));
          break;
        case WriteAction::Kind::Delete: break;
        default: TESSARN_TRY(require(a.variable, "Undefined variable ", " in SET")); break;
      }
    }
  } else if (auto* o = op.as<MergeOp>()) {
    TESSARN_TRY(expressions());
    context_.add_variable(o->variable, as_node(o->variable));
  } else if (auto* o = op.as<BindOp>()) {
    TESSARN_TRY(expressions());
    context_.add_variable(o->variable, plain(o->variable));
  } else if (auto* o = op.as<UnwindOp>()) {
    TESSARN_TRY(expressions());
    context_.add_variable(o->variable, plain(o->variable));
  } else if (auto* o = op.as<TripleScanOp>()) {
    auto introduce = [this](const TripleComponent& c) {
      auto* v = std::get_if<TripleComponent::Variable>(&c.value);
      if (v && !context_.contains(v->name)) context_.add_variable(v->name, plain(v->name));
    };
    introduce(o->subject);
    introduce(o->predicate);
    introduce(o->object);
    if (o->graph) introduce(*o->graph);
  } else {
    // Filter, Join, LeftJoin and the operators without expressions: check what
    // they hold, introduce nothing.
    TESSARN_TRY(expressions());
  }
  return {};
}

// Sort keys over an aggregation (an aggregating RETURN's ORDER BY) name its output columns; the
// translator has already matched them to returned items, so those names are accepted as they are.
Status Binder::check_sort(const SortOp& sort) {
  if (return_sorts_.contains(&sort)) return {};
  const LogicalOperator* below = sort.input.get();
  while (auto* distinct = below->as<DistinctOp>()) below = distinct->input.get();
  std::vector<std::string> columns;
  if (auto* aggregate = below->as<AggregateOp>()) columns = aggregate_output_columns(*aggregate);
  if (auto* ret = below->as<ReturnOp>()) {
    for (const ReturnItem& item : ret->items) columns.push_back(item.alias ? *item.alias : item.text);
  }
  for (const SortKey& key : sort.keys) {
    auto* v = key.expression.as<expr::Variable>();
    if (v && std::find(columns.begin(), columns.end(), v->name) != columns.end()) continue;
    TESSARN_TRY(validate_expression(key.expression));
  }
  return {};
}

// A RETURN's items are checked against the variables below it; the keys of its ORDER BY may also
// name the items' aliases (an alias wins over a variable of the same name when planned).
Status Binder::check_return(const ReturnOp& ret) {
  for (const ReturnItem& item : ret.items) TESSARN_TRY(validate_expression(item.expression));
  auto* sort = ret.input->as<SortOp>();
  if (!sort || !return_sorts_.contains(sort)) return {};
  BindingContext below = context_;
  for (const ReturnItem& item : ret.items) {
    if (item.alias) context_.add_variable(*item.alias, plain(*item.alias));
  }
  Status keys;
  for (const SortKey& key : sort->keys) {
    keys = validate_expression(key.expression);
    if (!keys.ok()) break;
  }
  context_ = std::move(below);
  return keys;
}

// WITH starts a new scope: afterwards only its items are variables, under their aliases (a
// variable passed on without one keeps its name). An aliased variable keeps its kind.
Status Binder::check_project(const ProjectOp& project) {
  for (const Projection& p : project.projections) TESSARN_TRY(validate_expression(p.expression));
  BindingContext scope;
  for (const Projection& p : project.projections) {
    auto* v = p.expression.as<expr::Variable>();
    std::optional<VariableInfo> info = v ? context_.get(v->name) : std::nullopt;
    if (p.alias) {
      VariableInfo renamed = info ? *info : plain(*p.alias);
      renamed.name = *p.alias;
      scope.add_variable(*p.alias, std::move(renamed));
    } else if (info) {
      scope.add_variable(v->name, *info);
    }
  }
  context_ = std::move(scope);
  return {};
}

// Only names can be undefined, and they sit in the leaves, so a pre-order walk reports the same
// first failure as checking left before right. EXISTS / COUNT blocks are not looked into.
Status Binder::validate_expression(const LogicalExpression& expression) {
  auto known = [this](const std::string& name) { return context_.contains(name) || is_anonymous(name); };
  return visit_expression(expression, [this, &known](const LogicalExpression& e) -> Status {
    const auto& n = e.node;
    // An EXISTS block sees the variables bound here; its own bindings stay inside it. Blocks are
    // bound after the plan that holds them, from a work list (they nest without limit in plans
    // built by hand).
    if (const LogicalOperator* block = subquery_plan(e)) {
      pending_blocks_.push_back(PendingBlock{block, context_});
      return {};
    }
    if (auto* x = std::get_if<expr::Variable>(&n)) {
      if (!known(x->name)) return semantic("Undefined variable " + quoted(x->name));
    } else if (auto* x = std::get_if<expr::Property>(&n)) {
      if (!known(x->variable))
        return semantic("Undefined variable " + quoted(x->variable) + " in property access");
    } else if (auto* x = std::get_if<expr::Labels>(&n)) {
      if (!known(x->variable)) return semantic("Undefined variable " + quoted(x->variable) + " in function");
    } else if (auto* x = std::get_if<expr::Type>(&n)) {
      if (!known(x->variable)) return semantic("Undefined variable " + quoted(x->variable) + " in function");
    } else if (auto* x = std::get_if<expr::Id>(&n)) {
      if (!known(x->variable)) return semantic("Undefined variable " + quoted(x->variable) + " in function");
    }
    return {};
  });
}

}  // namespace tessarn
