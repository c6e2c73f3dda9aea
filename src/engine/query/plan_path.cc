// Planning of path expansions: variable-length edges and shortest-path searches
// (core/exec/operators/path_expand.h).

#include "engine/query/plan_columns.h"
#include "engine/query/planner.h"

namespace tessarn {

namespace lg = logical;

Result<PhysicalPlan> Planner::plan_path_expand(const lg::ExpandOp& expand, PhysicalPlan input) {
  // The expansion starts from the first input column bound to the source variable.
  std::optional<size_t> source = first_column(input, expand.from_variable);
  if (!source) return Error::internal("Source variable '" + expand.from_variable + "' not found in input columns");
  PathStepOptions options;
  // Direction is converted by numeric value, so the two enums must agree in order.
  options.direction = static_cast<Direction>(expand.direction);
  options.min_hops = expand.min_hops;
  options.max_hops = expand.max_hops;
  options.edge_types = expand.edge_types;
  // Edge property filters must be known at plan time. An unsubstituted parameter reports itself as
  // missing; any other non-constant value is refused.
  for (const auto& [key, value] : expand.edge_properties) {
    const Value* constant = constant_of(value);
    if (!constant) {
      auto* parameter = value.as<lg::expr::Parameter>();
      return Error::query(QueryError(QueryErrorKind::Semantic,
                                     parameter ? "Missing parameter: $" + parameter->name
                                               : "A variable-length edge's property map takes constants or parameters only"));
    }
    options.edge_properties.emplace_back(key, *constant);
  }
  // The edge list and inner-node list are produced only when the query names them.
  options.emit_edges = expand.edge_variable.has_value();
  options.emit_inner_nodes = expand.nodes_variable.has_value();
  // An end the rows already bind is the same node: only paths reaching it count.
  options.target_column = last_column(input, expand.to_variable);
  options.max_expansions = scope_.max_path_expansions;
  options.optional = expand.optional;
  const build::Context ctx = context();
  // Any search other than All is a shortest-path search, which requires a bound end column.
  // AllShortest yields every path of the least length.
  if (expand.search != gql::PathSearch::All) {
    if (!options.target_column) {
      return Error::query(QueryError(QueryErrorKind::Semantic, "shortestPath needs both end nodes bound"));
    }
    auto op = std::make_unique<ShortestPathOperator>(ctx.store, ctx.view(), std::move(input.root), *source,
                                                     options, expand.search == gql::PathSearch::AllShortest,
                                                     ctx.chunk_capacity);
    // Both operators poll the query's interrupt during their searches.
    op->set_interrupt(ctx.interrupt);
    input.root = std::move(op);
  } else {
    auto op = std::make_unique<VarLengthExpandOperator>(ctx.store, ctx.view(), std::move(input.root), *source,
                                                        options, ctx.chunk_capacity);
    op->set_interrupt(ctx.interrupt);
    input.root = std::move(op);
  }
  // Output columns are appended in this order: edge list, inner-node list, then the end node if it
  // was not already bound. For example, with input [a] and both lists named, the end node gets
  // index 3.
  if (options.emit_edges) {
    input.columns.push_back(*expand.edge_variable);
    input.types.push_back(LogicalType::list(LogicalType::edge()));
  }
  if (options.emit_inner_nodes) {
    input.columns.push_back(*expand.nodes_variable);
    input.types.push_back(LogicalType::list(LogicalType::node()));
  }
  if (!options.target_column) {
    input.columns.push_back(expand.to_variable);
    input.types.push_back(LogicalType::node());
  }
  return input;
}

}  // namespace tessarn
