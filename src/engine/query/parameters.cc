#include "engine/query/parameters.h"

namespace tessarn {

using namespace logical;

namespace {

Error missing(const std::string& name) { return Error::internal("Missing parameter: $" + name); }

Status substitute_list(PropertyList& list, const ParamMap& params) {
  for (auto& [key, value] : list) TESSARN_TRY(substitute_in_expression(value, params));
  return {};
}

Status substitute_optional(std::optional<ExprBox>& e, const ParamMap& params) {
  if (e) return substitute_in_expression(**e, params);
  return {};
}

// Resolves a SKIP / LIMIT count given as a parameter.
Status resolve_count(std::string_view clause, uint64_t& count, std::optional<std::string>& parameter,
                     const ParamMap& params) {
  if (!parameter) return {};
  auto it = params.find(*parameter);
  if (it == params.end()) return missing(*parameter);
  const Value& v = it->second;
  if (v.kind() != ValueKind::Int64 || v.as_int64() < 0) {
    return Error::internal(std::string(clause) + " parameter $" + *parameter +
                           " must be a non-negative integer, got " + v.debug());
  }
  count = static_cast<uint64_t>(v.as_int64());
  parameter.reset();
  return {};
}

}  // namespace

Status substitute_in_expression(LogicalExpression& expression, const ParamMap& params) {
  auto& n = expression.node;
  if (auto* p = std::get_if<expr::Parameter>(&n)) {
    auto it = params.find(p->name);
    if (it == params.end()) return missing(p->name);
    expression = expr::Literal{it->second};
  } else if (auto* e = std::get_if<expr::Binary>(&n)) {
    // Left spine in a loop (chains are as deep as they are long); same order as left-then-right.
    std::vector<expr::Binary*> spine{e};
    while (auto* b = spine.back()->left->as<expr::Binary>()) spine.push_back(b);
    TESSARN_TRY(substitute_in_expression(*spine.back()->left, params));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it)
      TESSARN_TRY(substitute_in_expression(*(*it)->right, params));
  } else if (auto* e = std::get_if<expr::Unary>(&n)) {
    TESSARN_TRY(substitute_in_expression(*e->operand, params));
  } else if (auto* e = std::get_if<expr::FunctionCall>(&n)) {
    for (LogicalExpression& a : e->args) TESSARN_TRY(substitute_in_expression(a, params));
  } else if (auto* e = std::get_if<expr::List>(&n)) {
    for (LogicalExpression& a : e->elements) TESSARN_TRY(substitute_in_expression(a, params));
  } else if (auto* e = std::get_if<expr::Map>(&n)) {
    for (expr::MapEntry& m : e->entries) TESSARN_TRY(substitute_in_expression(*m.value, params));
  } else if (auto* e = std::get_if<expr::IndexAccess>(&n)) {
    TESSARN_TRY(substitute_in_expression(*e->base, params));
    TESSARN_TRY(substitute_in_expression(*e->index, params));
  } else if (auto* e = std::get_if<expr::SliceAccess>(&n)) {
    TESSARN_TRY(substitute_in_expression(*e->base, params));
    TESSARN_TRY(substitute_optional(e->start, params));
    TESSARN_TRY(substitute_optional(e->end, params));
  } else if (auto* e = std::get_if<expr::Case>(&n)) {
    TESSARN_TRY(substitute_optional(e->operand, params));
    for (expr::WhenClause& w : e->when_clauses) {
      TESSARN_TRY(substitute_in_expression(*w.condition, params));
      TESSARN_TRY(substitute_in_expression(*w.result, params));
    }
    TESSARN_TRY(substitute_optional(e->else_clause, params));
  } else if (auto* e = std::get_if<expr::ListComprehension>(&n)) {
    TESSARN_TRY(substitute_in_expression(*e->list_expr, params));
    TESSARN_TRY(substitute_optional(e->filter_expr, params));
    TESSARN_TRY(substitute_in_expression(*e->map_expr, params));
  }
  // Literal, Variable, Property, Labels, Type, Id, ExistsSubquery, CountSubquery: unchanged.
  return {};
}

Status substitute_in_operator(LogicalOperator& plan, const ParamMap& params) {
  auto input = [&params](std::optional<OpBox>& in) -> Status {
    if (in) return substitute_in_operator(**in, params);
    return {};
  };
  auto& n = plan.node;
  if (auto* o = std::get_if<FilterOp>(&n)) {
    TESSARN_TRY(substitute_in_expression(o->predicate, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<ProjectOp>(&n)) {
    for (Projection& p : o->projections) TESSARN_TRY(substitute_in_expression(p.expression, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<AggregateOp>(&n)) {
    for (LogicalExpression& e : o->group_by) TESSARN_TRY(substitute_in_expression(e, params));
    for (AggregateExpr& a : o->aggregates) {
      if (a.expression) TESSARN_TRY(substitute_in_expression(*a.expression, params));
    }
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<SortOp>(&n)) {
    for (SortKey& k : o->keys) TESSARN_TRY(substitute_in_expression(k.expression, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<ReturnOp>(&n)) {
    for (ReturnItem& item : o->items) TESSARN_TRY(substitute_in_expression(item.expression, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<CreateNodeOp>(&n)) {
    TESSARN_TRY(substitute_list(o->properties, params));
    return input(o->input);
  }
  if (auto* o = std::get_if<CreateEdgeOp>(&n)) {
    TESSARN_TRY(substitute_list(o->properties, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<SetPropertyOp>(&n)) {
    TESSARN_TRY(substitute_list(o->properties, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<MergeOp>(&n)) {
    TESSARN_TRY(substitute_list(o->match_properties, params));
    TESSARN_TRY(substitute_list(o->on_create, params));
    TESSARN_TRY(substitute_list(o->on_match, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<BindOp>(&n)) {
    TESSARN_TRY(substitute_in_expression(o->expression, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<UnwindOp>(&n)) {
    TESSARN_TRY(substitute_in_expression(o->expression, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<JoinOp>(&n)) {
    TESSARN_TRY(substitute_in_operator(*o->left, params));
    TESSARN_TRY(substitute_in_operator(*o->right, params));
    for (JoinCondition& c : o->conditions) {
      TESSARN_TRY(substitute_in_expression(c.left, params));
      TESSARN_TRY(substitute_in_expression(c.right, params));
    }
    return {};
  }
  if (auto* o = std::get_if<LeftJoinOp>(&n)) {
    TESSARN_TRY(substitute_in_operator(*o->left, params));
    TESSARN_TRY(substitute_in_operator(*o->right, params));
    if (o->condition) TESSARN_TRY(substitute_in_expression(*o->condition, params));
    return {};
  }
  if (auto* o = std::get_if<AntiJoinOp>(&n)) {
    TESSARN_TRY(substitute_in_operator(*o->left, params));
    return substitute_in_operator(*o->right, params);
  }
  if (auto* o = std::get_if<UnionOp>(&n)) {
    for (LogicalOperator& in : o->inputs) TESSARN_TRY(substitute_in_operator(in, params));
    return {};
  }
  if (auto* o = std::get_if<NodeScanOp>(&n)) return input(o->input);
  if (auto* o = std::get_if<EdgeScanOp>(&n)) return input(o->input);
  if (auto* o = std::get_if<TripleScanOp>(&n)) return input(o->input);
  if (auto* o = std::get_if<LimitOp>(&n)) {
    TESSARN_TRY(resolve_count("LIMIT", o->count, o->parameter, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<SkipOp>(&n)) {
    TESSARN_TRY(resolve_count("SKIP", o->count, o->parameter, params));
    return substitute_in_operator(*o->input, params);
  }
  if (auto* o = std::get_if<ExpandOp>(&n)) return substitute_in_operator(*o->input, params);
  if (auto* o = std::get_if<DistinctOp>(&n)) return substitute_in_operator(*o->input, params);
  if (auto* o = std::get_if<DeleteNodeOp>(&n)) return substitute_in_operator(*o->input, params);
  if (auto* o = std::get_if<DeleteEdgeOp>(&n)) return substitute_in_operator(*o->input, params);
  if (auto* o = std::get_if<AddLabelOp>(&n)) return substitute_in_operator(*o->input, params);
  if (auto* o = std::get_if<RemoveLabelOp>(&n)) return substitute_in_operator(*o->input, params);
  return {};  // Empty
}

}  // namespace tessarn
