#include "engine/query/parameters.h"

#include "engine/query/plan_visit.h"

namespace tessarn {

using namespace logical;

namespace {

Error missing(const std::string& name) {
  return Error::query(QueryError(QueryErrorKind::Semantic, "Missing parameter: $" + name));
}

// Resolves a SKIP / LIMIT count given as a parameter.
Status resolve_count(std::string_view clause, uint64_t& count, std::optional<std::string>& parameter,
                     const ParamMap& params) {
  if (!parameter) return {};
  auto it = params.find(*parameter);
  if (it == params.end()) return missing(*parameter);
  const Value& v = it->second;
  if (v.kind() != ValueKind::Int64 || v.as_int64() < 0) {
    return Error::query(QueryError(QueryErrorKind::Semantic, std::string(clause) + " parameter $" + *parameter +
                                                                 " must be a non-negative integer, got " + v.debug()));
  }
  count = static_cast<uint64_t>(v.as_int64());
  parameter.reset();
  return {};
}

}  // namespace

// Parameters are leaves, so a pre-order walk meets them left before right. EXISTS / COUNT blocks
// are not entered.
Status substitute_in_expression(LogicalExpression& expression, const ParamMap& params) {
  return visit_expression(expression, [&params](LogicalExpression& e) -> Status {
    auto* p = e.as<expr::Parameter>();
    if (!p) return {};
    auto it = params.find(p->name);
    if (it == params.end()) return missing(p->name);
    e = LogicalExpression(expr::Literal{it->second});
    return {};
  });
}

// Each operator's expressions are substituted before its inputs, except that a join substitutes
// its conditions after both inputs; SKIP / LIMIT counts given as parameters are resolved too.
Status substitute_in_operator(LogicalOperator& plan, const ParamMap& params) {
  auto substitute = [&params](LogicalOperator& op) -> Status {
    if (auto* o = op.as<LimitOp>()) return resolve_count("LIMIT", o->count, o->parameter, params);
    if (auto* o = op.as<SkipOp>()) return resolve_count("SKIP", o->count, o->parameter, params);
    Status status;
    for_each_expression(op, [&](LogicalExpression& e) {
      if (status.ok()) status = substitute_in_expression(e, params);
    });
    return status;
  };
  auto is_join = [](const LogicalOperator& op) { return op.as<JoinOp>() || op.as<LeftJoinOp>(); };
  return visit_plan(
      plan, [&](LogicalOperator& op) -> Status { return is_join(op) ? Status() : substitute(op); },
      [&](LogicalOperator& op) -> Status { return is_join(op) ? substitute(op) : Status(); });
}

}  // namespace tessarn
