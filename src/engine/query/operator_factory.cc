#include "engine/query/operator_factory.h"

#include "core/exec/operators/aggregate/hash_aggregate.h"
#include "core/exec/operators/aggregate/simple_aggregate.h"
#include "core/exec/operators/distinct.h"
#include "core/exec/operators/evaluate.h"
#include "core/exec/operators/hash_join.h"
#include "core/exec/operators/limit_skip.h"
#include "core/exec/operators/node_seek.h"
#include "core/exec/operators/sort.h"
#include "core/exec/operators/union.h"
#include "core/exec/operators/unwind.h"

namespace tessarn::build {

OperatorPtr node_seek(const Context& ctx, std::vector<NodeId> ids, std::optional<std::string> label) {
  return std::make_unique<NodeSeekOperator>(ctx.store, std::move(ids), std::move(label), ctx.tx_id,
                                            ctx.viewing_epoch);
}

OperatorPtr hash_join(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys,
                      std::vector<size_t> build_keys, Join type, std::vector<LogicalType> types) {
  return std::make_unique<HashJoinOperator>(std::move(probe), std::move(build), std::move(probe_keys),
                                            std::move(build_keys), static_cast<JoinType>(type), std::move(types));
}

OperatorPtr aggregate(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateSpec> aggregates,
                      std::vector<LogicalType> types) {
  std::vector<AggregateExpr> exprs;
  for (AggregateSpec& a : aggregates) {
    exprs.push_back(AggregateExpr{static_cast<AggregateFunction>(a.function), a.column, a.distinct, std::move(a.alias)});
  }
  if (group_columns.empty()) {
    return std::make_unique<SimpleAggregateOperator>(std::move(child), std::move(exprs), std::move(types));
  }
  return std::make_unique<HashAggregateOperator>(std::move(child), std::move(group_columns), std::move(exprs),
                                                 std::move(types));
}

OperatorPtr sort(OperatorPtr child, std::vector<SortKey> keys, std::vector<LogicalType> types) {
  std::vector<tessarn::SortKey> physical;
  for (const SortKey& k : keys) physical.push_back(tessarn::SortKey{k.column, k.descending, true});
  return std::make_unique<SortOperator>(std::move(child), std::move(physical), std::move(types));
}

OperatorPtr limit(OperatorPtr child, uint64_t count, std::vector<LogicalType> types) {
  return std::make_unique<LimitOperator>(std::move(child), count, std::move(types));
}

OperatorPtr skip(OperatorPtr child, uint64_t count, std::vector<LogicalType> types) {
  return std::make_unique<SkipOperator>(std::move(child), count, std::move(types));
}

OperatorPtr distinct(OperatorPtr child, std::optional<std::vector<size_t>> key_columns, std::vector<LogicalType> types) {
  return std::make_unique<DistinctOperator>(std::move(child), std::move(types), std::move(key_columns));
}

OperatorPtr union_all(std::vector<OperatorPtr> children, std::vector<LogicalType> types) {
  return std::make_unique<UnionOperator>(std::move(children), std::move(types));
}

OperatorPtr unwind(OperatorPtr child, size_t list_column, std::vector<LogicalType> types) {
  return std::make_unique<UnwindOperator>(std::move(child), list_column, std::move(types));
}

// Projections beyond columns, properties and constants go through the expression evaluator; a
// property among them reads through a name given to its column.
OperatorPtr project(const Context& ctx, OperatorPtr child, std::vector<ProjectItem> items,
                    std::vector<LogicalType> types, VariableColumns columns) {
  bool plain = true;
  for (const ProjectItem& item : items) plain = plain && !std::holds_alternative<ExpressionItem>(item);
  if (plain) return plain_project(ctx, std::move(child), std::move(items), std::move(types));
  std::vector<EvaluateOperator::Item> evaluated;
  for (ProjectItem& item : items) {
    if (auto* c = std::get_if<ColumnItem>(&item)) {
      evaluated.emplace_back(EvaluateOperator::CopyColumn{c->column});
    } else if (auto* k = std::get_if<ConstantItem>(&item)) {
      evaluated.emplace_back(std::move(k->value));
    } else if (auto* p = std::get_if<PropertyItem>(&item)) {
      std::string name = "#column" + std::to_string(p->column);
      columns.insert_or_assign(name, p->column);
      evaluated.emplace_back(FilterExpression::property(name, p->property));
    } else {
      evaluated.emplace_back(std::move(std::get<ExpressionItem>(item).expression));
    }
  }
  return std::make_unique<EvaluateOperator>(std::move(child), std::move(evaluated), std::move(types), columns,
                                            ctx.store);
}

std::optional<Value> evaluate_constant(const Context& ctx, const FilterExpression& expression) {
  DataChunk empty;
  empty.count = 1;
  return eval_expr(expression, empty, 0, VariableColumns{}, ctx.store);
}

}  // namespace tessarn::build
