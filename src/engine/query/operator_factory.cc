/*
 * Builds the physical operators the planner asks for, one function per operator family. Most
 * functions forward their arguments to an operator constructor and take the store, transaction id,
 * viewing epoch, interrupt and writer from a Context. A few do real translation. Aggregate items
 * become AggregateExpr records, and project items become either plain projections or evaluator
 * items. Property values become assignments, and filter() moves simple property conjuncts into an
 * untested scan beneath it. The morsel functions turn (pipeline root, scan) pairs into
 * PipelineCopy records, and the write operators share a WriteContext made from the store and the
 * writer.
 */
#include "engine/query/operator_factory.h"

#include <algorithm>

#include "core/exec/operators/aggregate/hash_aggregate.h"
#include "core/exec/operators/aggregate/morsel_aggregate.h"
#include "core/exec/operators/create.h"
#include "core/exec/operators/delete.h"
#include "core/exec/operators/labels.h"
#include "core/exec/operators/merge.h"
#include "core/exec/operators/morsel_gather.h"
#include "core/exec/operators/set_property.h"
#include "core/exec/operators/aggregate/simple_aggregate.h"
#include "core/exec/operators/distinct.h"
#include "core/exec/expression/expression_predicate.h"
#include "core/exec/operators/evaluate.h"
#include "core/exec/operators/expand.h"
#include "core/exec/operators/filter.h"
#include "core/exec/operators/project.h"
#include "core/exec/operators/scan.h"
#include "core/exec/operators/hash_join.h"
#include "core/exec/operators/limit_skip.h"
#include "core/exec/operators/node_seek.h"
#include "core/exec/operators/sort.h"
#include "core/exec/operators/union.h"
#include "core/exec/operators/unwind.h"

namespace tessarn::build {

// The scan always uses the fixed kChunkCapacity, not ctx.chunk_capacity. It gets the interrupt and
// thread count after construction.
OperatorPtr scan(const Context& ctx, std::optional<std::string> label) {
  auto scan = std::make_unique<ScanOperator>(ctx.tx_id, ctx.viewing_epoch, std::move(label), ctx.store, kChunkCapacity);
  scan->set_interrupt(ctx.interrupt);
  scan->set_threads(ctx.threads);
  return scan;
}

namespace {

// Each root moves into its PipelineCopy, and the scan pointer travels with it unchanged, so it
// must stay valid as long as that root lives.
std::vector<PipelineCopy> pipeline_copies(std::vector<std::pair<OperatorPtr, ScanOperator*>> copies) {
  std::vector<PipelineCopy> pipelines;
  for (auto& [root, scan] : copies) pipelines.push_back({std::move(root), scan});
  return pipelines;
}

// The static_cast maps Aggregate to AggregateFunction by underlying value, so the two enums must
// list their members in the same positions. The alias is moved out and the column, distinct flag
// and fraction are copied.
std::vector<AggregateExpr> aggregate_exprs(std::vector<AggregateItem> aggregates) {
  std::vector<AggregateExpr> exprs;
  for (AggregateItem& a : aggregates) {
    exprs.push_back(
        AggregateExpr{static_cast<AggregateFunction>(a.function), a.column, a.distinct, std::move(a.alias), a.fraction});
  }
  return exprs;
}

}  // namespace

OperatorPtr morsel_gather(std::vector<std::pair<OperatorPtr, ScanOperator*>> copies, Interrupt* interrupt,
                          std::unique_ptr<Interrupt> helper_stop) {
  // Ownership of helper_stop passes to the gather operator, which keeps it alive for the helper
  // copies.
  return std::make_unique<MorselGatherOperator>(pipeline_copies(std::move(copies)), interrupt, std::move(helper_stop));
}

OperatorPtr morsel_aggregate(std::vector<std::pair<OperatorPtr, ScanOperator*>> copies, Interrupt* interrupt,
                             std::unique_ptr<Interrupt> helper_stop, std::vector<size_t> group_columns,
                             std::vector<AggregateItem> aggregates, std::vector<LogicalType> types) {
  // Same wrapping as morsel_gather. The aggregate items go through aggregate_exprs before reaching
  // the operator.
  return std::make_unique<MorselAggregateOperator>(pipeline_copies(std::move(copies)), interrupt,
                                                   std::move(helper_stop), std::move(group_columns),
                                                   aggregate_exprs(std::move(aggregates)), std::move(types));
}

OperatorPtr expand(const Context& ctx, OperatorPtr child, size_t source_column, Direction direction,
                   std::optional<std::string> edge_type, std::optional<size_t> target_column,
                   std::optional<size_t> edge_column) {
  // Unlike scan(), expand takes ctx.chunk_capacity, so an EXISTS block's smaller chunk size
  // reaches it.
  auto expand = std::make_unique<ExpandOperator>(ctx.tx_id, ctx.viewing_epoch, std::move(edge_type), ctx.store,
                                                 std::move(child), source_column, direction, ctx.chunk_capacity);
  // Binding the ends after construction makes already-bound target or edge columns filters instead
  // of new output columns.
  expand->bind_ends(target_column, edge_column);
  expand->set_interrupt(ctx.interrupt);
  return expand;
}

OperatorPtr filter(const Context& ctx, OperatorPtr child, FilterExpressionPtr predicate, VariableColumns columns) {
  // Each `v.prop <op> constant` conjunct right above the scan of v is applied by the scan itself;
  // the filter keeps the rest. A row passes the conjunction exactly when it passes every conjunct.
  if (auto* scan = dynamic_cast<ScanOperator*>(child.get()); scan && !scan->has_test()) {
    // `rest` collects the conjuncts the scan cannot take. `pending` is a stack of expressions
    // still to be split at AND.
    std::vector<FilterExpressionPtr> rest;
    std::vector<FilterExpressionPtr> pending;
    pending.push_back(std::move(predicate));
    while (!pending.empty()) {
      FilterExpressionPtr e = std::move(pending.back());
      pending.pop_back();
      // Only an AND with both sides present is split, so nested ANDs flatten. For example, "(p AND
      // q) AND r" pushes r, then (p AND q), which later pushes q, then p. The conjuncts are
      // therefore examined as p, q, r, which keeps their written order in `rest`.
      if (auto* b = std::get_if<filter::Binary>(&e->node); b && b->op == BinaryOp::And && b->left && b->right) {
        pending.push_back(std::move(b->right));  // the left conjunct comes off first
        pending.push_back(std::move(b->left));
      } else if (std::optional<PropertyTest> test = as_property_test(*e, columns, 0)) {
        // Each accepted test narrows the scan further, so several tests on one scan all apply
        // together.
        scan->keep_only(std::move(*test));
      } else {
        rest.push_back(std::move(e));
      }
    }
    // When every conjunct went into the scan, no FilterOperator is built and the scan itself is
    // returned.
    if (rest.empty()) return child;
    // The leftover conjuncts are rejoined into a left-deep AND chain in their original order; for
    // example, rest [p, r] becomes (p AND r).
    predicate = std::move(rest.front());
    for (size_t i = 1; i < rest.size(); ++i)
      predicate = FilterExpression::binary(std::move(predicate), BinaryOp::And, std::move(rest[i]));
  }
  // The predicate resolves variables through `columns` and reads properties through the store at
  // the context's read view.
  return std::make_unique<FilterOperator>(
      std::move(child), std::make_unique<ExpressionPredicate>(std::move(predicate), std::move(columns), ctx.store,
                                                                 ctx.view()));
}

namespace {

// Callers pass only column, constant and property items. The final std::get<PropertyItem> assumes
// that, and an ExpressionItem would make it throw.
OperatorPtr plain_project(const Context& ctx, OperatorPtr child, std::vector<ProjectItem> items,
                          std::vector<LogicalType> types) {
  std::vector<ProjectExpr> projections;
  for (ProjectItem& item : items) {
    if (auto* c = std::get_if<ColumnItem>(&item)) {
      projections.push_back(ProjectExpr::column(c->column));
    } else if (auto* k = std::get_if<ConstantItem>(&item)) {
      projections.push_back(ProjectExpr::constant(std::move(k->value)));
    } else {
      auto& p = std::get<PropertyItem>(item);
      projections.push_back(ProjectExpr::property_access(std::move(p.property), p.column));
    }
  }
  return ProjectOperator::with_store(std::move(child), std::move(projections), std::move(types), ctx.store,
                                     ctx.view());
}

}  // namespace

OperatorPtr node_seek(const Context& ctx, std::vector<NodeId> ids, std::optional<std::string> label) {
  return std::make_unique<NodeSeekOperator>(ctx.store, std::move(ids), std::move(label), ctx.tx_id,
                                            ctx.viewing_epoch);
}

OperatorPtr hash_join(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys,
                      std::vector<size_t> build_keys, Join type, std::vector<LogicalType> types, Interrupt* interrupt) {
  // Join converts to JoinType by underlying value, so both enums must keep Inner through Anti in
  // the same order. The first child is the probe side and the second is the build side.
  auto join = std::make_unique<HashJoinOperator>(std::move(probe), std::move(build), std::move(probe_keys),
                                                 std::move(build_keys), static_cast<JoinType>(type), std::move(types));
  join->set_interrupt(interrupt);
  return join;
}

OperatorPtr aggregate(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateItem> aggregates,
                      std::vector<LogicalType> types) {
  std::vector<AggregateExpr> exprs = aggregate_exprs(std::move(aggregates));
  // With no group columns there is a single group, so SimpleAggregateOperator handles it.
  // Otherwise HashAggregateOperator groups rows by the listed columns.
  if (group_columns.empty()) {
    return std::make_unique<SimpleAggregateOperator>(std::move(child), std::move(exprs), std::move(types));
  }
  return std::make_unique<HashAggregateOperator>(std::move(child), std::move(group_columns), std::move(exprs),
                                                 std::move(types));
}

OperatorPtr sort(OperatorPtr child, std::vector<SortKey> keys, std::vector<LogicalType> types, uint64_t keep) {
  std::vector<tessarn::SortKey> physical;
  // Only the column and direction come from the planner's key; the third field is always true
  // here.
  for (const SortKey& k : keys) physical.push_back(tessarn::SortKey{k.column, k.descending, true});
  // Clamping to SortOperator::kKeepAll before narrowing to size_t turns the default ~0 into
  // kKeepAll. A small bound passes through unchanged: LIMIT 7 SKIP 3 gives keep = 10.
  return std::make_unique<SortOperator>(std::move(child), std::move(physical), std::move(types),
                                        static_cast<size_t>(std::min<uint64_t>(keep, SortOperator::kKeepAll)));
}

OperatorPtr limit(OperatorPtr child, uint64_t count, std::vector<LogicalType> types) {
  return std::make_unique<LimitOperator>(std::move(child), count, std::move(types));
}

OperatorPtr skip(OperatorPtr child, uint64_t count, std::vector<LogicalType> types) {
  return std::make_unique<SkipOperator>(std::move(child), count, std::move(types));
}

OperatorPtr distinct(OperatorPtr child, std::optional<std::vector<size_t>> key_columns, std::vector<LogicalType> types) {
  // The constructor takes the types before the key columns, unlike this function's parameters.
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
  // One ExpressionItem is enough to send every item through the evaluator. Otherwise the cheaper
  // plain projection is used.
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
      // The evaluator reads properties by variable name, so the property's column gets a made-up
      // name such as "#column3" for column 3. insert_or_assign replaces any earlier entry of that
      // name in this local copy.
      std::string name = "#column" + std::to_string(p->column);
      columns.insert_or_assign(name, p->column);
      evaluated.emplace_back(FilterExpression::property(name, p->property));
    } else {
      // The expression was already converted by the planner, and it is moved into the item as is.
      evaluated.emplace_back(std::move(std::get<ExpressionItem>(item).expression));
    }
  }
  return std::make_unique<EvaluateOperator>(std::move(child), std::move(evaluated), std::move(types), columns,
                                            ctx.store, ctx.view());
}

namespace {

// A nullptr writer makes the write operators refuse mutations.
WriteContext write_context(const Context& ctx) { return WriteContext{ctx.store, ctx.writer}; }

// A size_t value reads the property from that input column on each row; any other value is a
// constant. The names are moved out of `values`.
std::vector<PropertyAssignment> assignments(PropertyValues values) {
  std::vector<PropertyAssignment> out;
  for (auto& [name, value] : values) {
    if (auto* column = std::get_if<size_t>(&value)) {
      out.push_back(PropertyAssignment{std::move(name), PropertySource::column(*column)});
    } else {
      out.push_back(PropertyAssignment{std::move(name), PropertySource::constant(std::move(std::get<Value>(value)))});
    }
  }
  return out;
}

// The single Int64 output column of the delete and label operators.
const std::vector<LogicalType> kCountColumn{LogicalType::int64()};

}  // namespace

OperatorPtr create_node(const Context& ctx, std::optional<OperatorPtr> child, std::vector<std::string> labels,
                        PropertyValues properties, size_t output_column, std::vector<LogicalType> types) {
  // Without a child, the operator gets nullptr and runs with no input rows.
  return std::make_unique<CreateNodeOperator>(write_context(ctx), child ? std::move(*child) : nullptr,
                                              std::move(labels), assignments(std::move(properties)), output_column,
                                              std::move(types));
}

OperatorPtr create_edge(const Context& ctx, OperatorPtr child, size_t from_column, size_t to_column,
                        std::string edge_type, PropertyValues properties, std::optional<size_t> output_column,
                        std::vector<LogicalType> types) {
  // An absent output_column is passed through unchanged to the operator.
  return std::make_unique<CreateEdgeOperator>(write_context(ctx), std::move(child), from_column, to_column,
                                              std::move(edge_type), assignments(std::move(properties)), output_column,
                                              std::move(types));
}

// Deleting a node deletes its edges with it.
OperatorPtr delete_node(const Context& ctx, OperatorPtr child, size_t column) {
  return std::make_unique<DeleteNodeOperator>(write_context(ctx), std::move(child), column, true, kCountColumn);
}

OperatorPtr delete_edge(const Context& ctx, OperatorPtr child, size_t column) {
  return std::make_unique<DeleteEdgeOperator>(write_context(ctx), std::move(child), column, kCountColumn);
}

OperatorPtr set_property(const Context& ctx, OperatorPtr child, size_t column, bool is_edge,
                         PropertyValues properties, std::vector<LogicalType> types) {
  // is_edge tells the operator whether `column` holds edges or nodes.
  return std::make_unique<SetPropertyOperator>(write_context(ctx), std::move(child), column,
                                               assignments(std::move(properties)), is_edge, std::move(types));
}

OperatorPtr add_label(const Context& ctx, OperatorPtr child, size_t column, std::vector<std::string> labels) {
  return std::make_unique<AddLabelOperator>(write_context(ctx), std::move(child), column, std::move(labels),
                                            kCountColumn);
}

OperatorPtr remove_label(const Context& ctx, OperatorPtr child, size_t column, std::vector<std::string> labels) {
  return std::make_unique<RemoveLabelOperator>(write_context(ctx), std::move(child), column, std::move(labels),
                                               kCountColumn);
}

OperatorPtr merge(const Context& ctx, std::string variable, std::vector<std::string> labels,
                  std::vector<std::pair<std::string, Value>> match, std::vector<std::pair<std::string, Value>> on_create,
                  std::vector<std::pair<std::string, Value>> on_match) {
  // All values are already constants, so the merge needs no child and no column positions.
  return std::make_unique<MergeOperator>(write_context(ctx), std::move(variable), std::move(labels), std::move(match),
                                         std::move(on_create), std::move(on_match));
}

std::optional<Value> evaluate_constant(const Context& ctx, const FilterExpression& expression) {
  // A one-row chunk with no columns and an empty variable map. Row 0 exists, but any variable the
  // expression names cannot be resolved.
  DataChunk empty;
  empty.count = 1;
  return eval_expr(expression, empty, 0, VariableColumns{}, ctx.store, ctx.view());
}

}  // namespace tessarn::build
