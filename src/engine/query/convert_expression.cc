// Planner::convert_expression and the names of computed columns.

#include <vector>

#include "engine/query/plan_visit.h"
#include "core/exec/expression/functions.h"
#include "core/exec/expression/regex_cache.h"
#include "core/exec/operators/argument.h"
#include "engine/query/plan_columns.h"
#include "engine/query/planner.h"
#include "engine/query/seekable.h"
#include "engine/query/statistics.h"

namespace tessarn {

namespace lg = logical;

namespace {

Error internal(std::string message) { return Error::internal(std::move(message)); }

// An EXISTS block that asks for one edge: an expansion of one hop from an outer node to a node
// the block binds afresh (no edge variable, no edge properties), under filters.
struct OneEdgeBlock {
  const lg::ExpandOp* expand = nullptr;
  std::vector<const lg::LogicalExpression*> conditions;  // the filters' conjuncts
};

// Returns none unless the block fits the one-edge shape: filters on top (all of their conjuncts
// gathered), then one fixed-length expansion straight over an Empty leaf, with no edge variable
// and no edge properties. There must be an outer plan: the near end must already be one of its
// columns and the far end must not be, so the block binds the far end afresh.
std::optional<OneEdgeBlock> one_edge_block(const lg::LogicalOperator& block, const PhysicalPlan* outer) {
  OneEdgeBlock out;
  const lg::LogicalOperator* op = &block;
  // Stacked filters each add their conjuncts, outermost first; the loop stops at the first
  // operator that is not a filter.
  while (auto* f = op->as<lg::FilterOp>()) {
    split_conjuncts(f->predicate, out.conditions);
    op = f->input.get();
  }
  const lg::ExpandOp* e = op->as<lg::ExpandOp>();
  if (!e || !e->input->as<lg::EmptyOp>() || e->edge_variable || e->variable_length || !e->edge_properties.empty())
    return std::nullopt;
  // A far end that is already an outer column would test against a known node rather than search
  // for one, so that case also goes to the general planned block.
  if (!outer || first_column(*outer, e->to_variable) || !first_column(*outer, e->from_variable)) return std::nullopt;
  out.expand = e;
  return out;
}

// The label `condition` tests `variable` for, when it is hasLabel(variable, 'label').
std::optional<std::string> label_test(const lg::LogicalExpression& condition, const std::string& variable) {
  // Only a two-argument call can qualify.
  auto* call = condition.as<lg::expr::FunctionCall>();
  if (!call || call->args.size() != 2) return std::nullopt;
  const FunctionInfo* f = find_function(call->name);
  auto* v = call->args[0].as<lg::expr::Variable>();
  auto* label = call->args[1].as<lg::expr::Literal>();
  // Every part must match: the name resolves to HasLabel, the first argument is exactly
  // `variable`, and the second is a string literal. For far end b, hasLabel(b, 'City') gives
  // "City", while hasLabel(a, 'City') or hasLabel(b, $l) give none.
  if (!f || f->id != FunctionId::HasLabel || !v || v->name != variable || !label ||
      label->value.kind() != ValueKind::String)
    return std::nullopt;
  return std::string(label->value.as_string());
}

// The one-edge form, when every condition is a label test of the far end: a walk of the node's
// adjacency that stops at the first match.
FilterExpressionPtr one_edge_exists(const OneEdgeBlock& block) {
  std::vector<std::string> end_labels;
  // One condition that is not such a label test abandons the whole form (null), and the caller
  // plans the block instead. A block with no filters yields an empty label list.
  for (const lg::LogicalExpression* condition : block.conditions) {
    std::optional<std::string> label = label_test(*condition, block.expand->to_variable);
    if (!label) return nullptr;
    end_labels.push_back(std::move(*label));
  }
  const lg::ExpandOp& e = *block.expand;
  return FilterExpression::exists_subquery(e.from_variable, e.edge_type, std::move(end_labels),
                                           static_cast<Direction>(e.direction));
}

// Whether `condition` names no variable but `variable` and holds no block of its own.
bool names_only(const lg::LogicalExpression& condition, const std::string& variable) {
  // The visitor always returns ok, so its status is dropped and the whole tree is walked; any
  // other variable name or any nested block clears the flag.
  bool only = true;
  (void)lg::visit_expression(condition, [&](const lg::LogicalExpression& x) -> Status {
    const std::string* name = lg::named_variable(x);
    if ((name && *name != variable) || lg::subquery_plan(x)) only = false;
    return {};
  });
  return only;
}

// The stack must not be empty. The reverse pre-order build in convert_expression guarantees this,
// because every child's result is pushed before its parent is built.
FilterExpressionPtr pop(std::vector<FilterExpressionPtr>& results) {
  FilterExpressionPtr top = std::move(results.back());
  results.pop_back();
  return top;
}

// Optional children (slice bounds, CASE operand or else, comprehension filter) are only pushed
// when present, so one is popped only then.
FilterExpressionPtr pop_if(bool present, std::vector<FilterExpressionPtr>& results) {
  return present ? pop(results) : nullptr;
}

}  // namespace

// Concat and Like give an internal error; every other operator comes back unchanged.
// convert_expression checks this in its first pass, which is why its second pass can dereference
// the result without a check.
Result<BinaryOp> convert_binary_op(BinaryOp op) {
  if (op == BinaryOp::Concat || op == BinaryOp::Like)
    return internal("Binary operator " + std::string(name_of(op)) + " not yet supported in filters");
  return op;
}

// The block runs over the outer row: its Empty leaf becomes an argument operator holding the
// outer columns, planned by a planner of its own with the query's snapshot and parameters.
Result<std::shared_ptr<SubqueryPlan>> Planner::plan_block(const lg::LogicalOperator& block, const PhysicalPlan* outer,
                                                          std::vector<std::string>* columns,
                                                          std::vector<LogicalType>* types) const {
  // The inner planner shares the store and query scope. With plans_block_ set, planning the Empty
  // leaf is expected to create argument_ from the argument columns and types given here.
  Planner inner(store_, scope_);
  inner.set_parameters(params_);
  inner.argument_columns_ = outer ? outer->columns : std::vector<std::string>{};
  inner.argument_types_ = outer ? outer->types : std::vector<LogicalType>{};
  // The default row position is just past the outer columns; the search below replaces it if the
  // block's plan moved it.
  const size_t row_column = inner.argument_columns_.size();
  inner.plans_block_ = true;
  TESSARN_ASSIGN_OR_RETURN(PhysicalPlan planned, inner.plan_operator(block));
  if (!inner.argument_) return internal("EXISTS block without its outer row");
  auto out = std::make_shared<SubqueryPlan>();
  out->argument = inner.argument_;
  out->row_column = row_column;
  // A projection in the block moves the row number: find it by its name.
  for (size_t c = planned.columns.size(); c-- > 0;) {
    if (planned.columns[c] == "#outer row") {
      out->row_column = c;
      break;
    }
  }
  out->root = std::move(planned.root);
  // Column names and types are handed back only to callers that ask for them.
  if (columns) *columns = std::move(planned.columns);
  if (types) *types = std::move(planned.types);
  return out;
}

// The set form of a one-edge block whose conditions name only its far end (exists_end_set.h); none
// for a query that changes the graph, whose own changes would not reach a set already built.
Result<std::unique_ptr<ExistsEndSet>> Planner::plan_end_set(const lg::ExpandOp& expand,
                                                           std::span<const lg::LogicalExpression* const> conditions,
                                                           const PhysicalPlan& outer) const {
  const std::string& end = expand.to_variable;
  std::optional<size_t> start = first_column(outer, expand.from_variable);
  using None = std::unique_ptr<ExistsEndSet>;
  // Returns an empty pointer (no set) for a graph-changing query, for a block with no conditions,
  // or when the near end is not an outer column.
  if (scope_.changes_graph || conditions.empty() || !start) return None();
  std::optional<std::string> label;
  for (const lg::LogicalExpression* condition : conditions) {
    if (!names_only(*condition, end)) return None();
    // The first condition that is a label test picks the label of the node scan. Every condition
    // still goes into the filter: for hasLabel(b, 'City') and b.size > 3, the plan scans City
    // nodes and keeps those passing both.
    if (!label) label = label_test(*condition, end);
  }
  lg::LogicalExpression predicate = *conditions[0];
  // The conjuncts fold from the left: c0, c1, c2 become ((c0 AND c1) AND c2).
  for (size_t i = 1; i < conditions.size(); ++i) predicate = lg::binary(std::move(predicate), BinaryOp::And, *conditions[i]);
  const lg::LogicalOperator ends = lg::FilterOp{std::move(predicate), lg::OpBox(lg::NodeScanOp{end, label, std::nullopt})};
  QueryScope scope = scope_;
  // The set's own plan runs on one thread, whatever the query scope allows.
  scope.threads = 1;
  Planner planner(store_, scope);
  planner.set_parameters(params_);
  TESSARN_ASSIGN_OR_RETURN(PhysicalPlan planned, planner.plan_operator(ends));
  std::optional<size_t> column = first_column(planned, end);
  if (!column) return internal("The scan of an EXISTS block's far end lost its node");
  const PlanStatistics statistics(*store_);
  // The candidate count comes from the statistics: nodes with the label when there is one,
  // otherwise all nodes.
  const uint64_t candidates = label ? statistics.nodes_with(*label) : statistics.nodes();
  ExistsEndSet::Edge edge{*start, static_cast<Direction>(expand.direction), expand.edge_type};
  return std::make_unique<ExistsEndSet>(store_, scope_.view, std::move(edge), std::move(planned.root), *column,
                                        candidates);
}

std::string expression_to_string(const lg::LogicalExpression& expression) {
  return lg::output_column_name(expression);
}

// The pointer aims into the literal or the parameter map and lives as long as they do. An unknown
// parameter, or no parameter map at all, gives null.
const Value* Planner::constant_of(const lg::LogicalExpression& e) const {
  if (auto* l = e.as<lg::expr::Literal>()) return &l->value;
  if (auto* p = e.as<lg::expr::Parameter>(); p && params_) {
    auto it = params_->find(p->name);
    if (it != params_->end()) return &it->second;
  }
  return nullptr;
}

// A parameter whose value is known is named by that value's debug text; any other expression by
// its usual column name.
std::string Planner::item_name(const lg::LogicalExpression& e) const {
  if (e.as<lg::expr::Parameter>()) {
    if (const Value* v = constant_of(e)) return v->debug();
  }
  return expression_to_string(e);
}

// EXISTS blocks are planned with the query, so their parameters are checked too (their plans come
// from a work list, not recursion).
Status check_parameters(const lg::LogicalOperator& plan, const ParamMap& params) {
  auto semantic = [](std::string message) { return Error::query(QueryError(QueryErrorKind::Semantic, std::move(message))); };
  // The work list starts with the plan; EXISTS and COUNT plans found in expressions are appended
  // and checked after it, so nesting depth costs no stack.
  std::vector<const lg::LogicalOperator*> plans{&plan};
  auto expression = [&](const lg::LogicalExpression& e) -> Status {
    return lg::visit_expression(e, [&](const lg::LogicalExpression& x) -> Status {
      auto* p = x.as<lg::expr::Parameter>();
      if (p && !params.contains(p->name)) return semantic("Missing parameter: $" + p->name);
      if (const lg::LogicalOperator* block = lg::subquery_plan(x)) plans.push_back(block);
      return {};
    });
  };
  // LIMIT and SKIP parameters must exist and hold a non-negative Int64. For example, $n bound to
  // -1 fails with a message naming the clause and the value.
  auto count = [&](std::string_view clause, const std::optional<std::string>& parameter) -> Status {
    if (!parameter) return {};
    auto it = params.find(*parameter);
    if (it == params.end()) return semantic("Missing parameter: $" + *parameter);
    const Value& v = it->second;
    if (v.kind() != ValueKind::Int64 || v.as_int64() < 0) {
      return semantic(std::string(clause) + " parameter $" + *parameter + " must be a non-negative integer, got " +
                      v.debug());
    }
    return {};
  };
  // The first failure inside an operator wins: the LIMIT or SKIP check comes first, then its
  // expressions in order, and later expressions are skipped once one fails.
  auto enter = [&](const lg::LogicalOperator& op) -> Status {
    if (auto* o = op.as<lg::LimitOp>()) TESSARN_TRY(count("LIMIT", o->parameter));
    if (auto* o = op.as<lg::SkipOp>()) TESSARN_TRY(count("SKIP", o->parameter));
    Status status;
    lg::for_each_expression(op, [&](const lg::LogicalExpression& e) {
      if (status.ok()) status = expression(e);
    });
    return status;
  };
  while (!plans.empty()) {
    const lg::LogicalOperator* next = plans.back();
    plans.pop_back();
    // All checks happen on entering each operator, so the leave callback does nothing.
    TESSARN_TRY(lg::visit_plan(*next, enter, [](const lg::LogicalOperator&) {}));
  }
  return {};
}

// Two passes over a work list, so chains of any length convert without recursion: the first lists
// the nodes in written (pre-)order and reports the first node that cannot be converted; the second
// builds the tree from the leaves up, each node taking its children's results off a stack.
Result<FilterExpressionPtr> Planner::convert_expression(const lg::LogicalExpression& expression,
                                                         const PhysicalPlan* input) const {
  // The list holds every node in pre-order, parents before children; the second pass walks it in
  // reverse.
  std::vector<const lg::LogicalExpression*> order;
  std::vector<FilterExpressionPtr> blocks;  // EXISTS tests, in pre-order
  const ParamMap* params = params_;
  TESSARN_TRY(lg::visit_expression(expression, [&](const lg::LogicalExpression& e) -> Status {
    order.push_back(&e);
    // Unsupported operators, bad constant regexes and missing parameters are rejected here, before
    // anything is built, so the building pass can take them as valid.
    if (auto* b = e.as<lg::expr::Binary>()) {
      TESSARN_TRY(convert_binary_op(b->op));
      // A constant pattern RE2 rejects is the user's mistake, reported rather than matching nothing.
      const Value* pattern = b->op == BinaryOp::Regex ? constant_of(*b->right) : nullptr;
      if (pattern && pattern->kind() == ValueKind::String) {
        if (std::string why = regex_error(pattern->as_string()); !why.empty()) {
          return Error::query(QueryError(QueryErrorKind::Semantic, "Invalid regular expression '" +
                                                                       std::string(pattern->as_string()) + "': " + why));
        }
      }
    } else if (auto* p = e.as<lg::expr::Parameter>(); p && !(params && params->contains(p->name))) {
      return Error::query(QueryError(QueryErrorKind::Semantic, "Missing parameter: $" + p->name));
    } else if (e.as<lg::expr::CountSubquery>()) {
      return internal("COUNT subqueries not yet supported");
    } else if (auto* x = e.as<lg::expr::ExistsSubquery>()) {
      // A null input never fits the one-edge form, because one_edge_block needs an outer plan.
      std::optional<OneEdgeBlock> one_edge = one_edge_block(*x->plan, input);
      // The adjacency walk is used only when every condition is a label test of the far end.
      // Otherwise the block is planned in full and, if it still has the one-edge shape, given an
      // end set, which may be null.
      FilterExpressionPtr test = one_edge ? one_edge_exists(*one_edge) : nullptr;
      if (!test) {
        TESSARN_ASSIGN_OR_RETURN(std::shared_ptr<SubqueryPlan> plan, plan_block(*x->plan, input));
        if (one_edge) {
          // Dereferencing input is fine here: one_edge is only set when input is non-null.
          TESSARN_ASSIGN_OR_RETURN(plan->end_set, plan_end_set(*one_edge->expand, one_edge->conditions, *input));
        }
        test = FilterExpression::exists_plan(std::move(plan));
      }
      blocks.push_back(std::move(test));
    }
    return {};
  }));

  std::vector<FilterExpressionPtr> results;
  // Reverse pre-order puts a node's children on the stack before the node, with the first child on
  // top, so the pops return children in written order. For a + b the list is [+, a, b]: b is
  // pushed, then a, and + pops a as left, then b as right. This relies on the visitor's child
  // order matching the pop order of each case below.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto& n = (*it)->node;
    FilterExpressionPtr out;
    if (auto* x = std::get_if<lg::expr::Literal>(&n)) {
      out = FilterExpression::literal(x->value);
    } else if (auto* x = std::get_if<lg::expr::Parameter>(&n)) {
      // at() cannot miss here, because the first pass already rejected any parameter absent from
      // params_.
      out = FilterExpression::literal(params_->at(x->name));
    } else if (auto* x = std::get_if<lg::expr::Variable>(&n)) {
      out = FilterExpression::variable(x->name);
    } else if (auto* x = std::get_if<lg::expr::Property>(&n)) {
      out = FilterExpression::property(x->variable, x->property);
    } else if (auto* x = std::get_if<lg::expr::Binary>(&n)) {
      FilterExpressionPtr left = pop(results);
      FilterExpressionPtr right = pop(results);
      // Cannot fail here; the first pass has already rejected Concat and Like.
      out = FilterExpression::binary(std::move(left), *convert_binary_op(x->op), std::move(right));
    } else if (auto* x = std::get_if<lg::expr::Unary>(&n)) {
      out = FilterExpression::unary(x->op, pop(results));
    } else if (auto* x = std::get_if<lg::expr::FunctionCall>(&n)) {
      std::vector<FilterExpressionPtr> args;
      for (size_t i = 0; i < x->args.size(); ++i) args.push_back(pop(results));
      out = FilterExpression::function_call(x->name, std::move(args));
    } else if (auto* x = std::get_if<lg::expr::List>(&n)) {
      std::vector<FilterExpressionPtr> elements;
      for (size_t i = 0; i < x->elements.size(); ++i) elements.push_back(pop(results));
      out = FilterExpression::list(std::move(elements));
    } else if (auto* x = std::get_if<lg::expr::Map>(&n)) {
      std::vector<filter::MapEntry> entries;
      for (const lg::expr::MapEntry& m : x->entries) entries.push_back(filter::MapEntry{m.key, pop(results)});
      out = FilterExpression::map(std::move(entries));
    } else if (auto* x = std::get_if<lg::expr::IndexAccess>(&n)) {
      FilterExpressionPtr base = pop(results);
      FilterExpressionPtr index = pop(results);
      // v[$key] with the key known now reads the property, of a node or edge as of a map.
      const auto* v = x->base->as<lg::expr::Variable>();
      const Value* key = constant_of(*x->index);
      // n[$k] with $k bound to 'age' becomes a read of property age of n. Base and index are still
      // popped so the stack stays aligned, and are dropped.
      if (v && key && key->kind() == ValueKind::String) out = FilterExpression::property(v->name, std::string(key->as_string()));
      else out = FilterExpression::index_access(std::move(base), std::move(index));
    } else if (auto* x = std::get_if<lg::expr::SliceAccess>(&n)) {
      FilterExpressionPtr base = pop(results);
      FilterExpressionPtr start = pop_if(x->start.has_value(), results);
      FilterExpressionPtr end = pop_if(x->end.has_value(), results);
      out = FilterExpression::slice_access(std::move(base), std::move(start), std::move(end));
    } else if (auto* x = std::get_if<lg::expr::Case>(&n)) {
      FilterExpressionPtr operand = pop_if(x->operand.has_value(), results);
      std::vector<filter::WhenClause> whens;
      for (size_t i = 0; i < x->when_clauses.size(); ++i) {
        FilterExpressionPtr condition = pop(results);
        FilterExpressionPtr result = pop(results);
        whens.push_back(filter::WhenClause{std::move(condition), std::move(result)});
      }
      FilterExpressionPtr else_clause = pop_if(x->else_clause.has_value(), results);
      out = FilterExpression::case_of(std::move(operand), std::move(whens), std::move(else_clause));
    } else if (auto* x = std::get_if<lg::expr::Labels>(&n)) {
      out = FilterExpression::labels(x->variable);
    } else if (auto* x = std::get_if<lg::expr::Type>(&n)) {
      out = FilterExpression::type(x->variable);
    } else if (auto* x = std::get_if<lg::expr::Id>(&n)) {
      out = FilterExpression::id(x->variable);
    } else if (auto* x = std::get_if<lg::expr::ListComprehension>(&n)) {
      FilterExpressionPtr list = pop(results);
      // The pops follow the children's order: list, then the optional filter, then the mapping.
      FilterExpressionPtr filter_expr = pop_if(x->filter_expr.has_value(), results);
      FilterExpressionPtr map_expr = pop(results);
      out = FilterExpression::list_comprehension(x->variable, std::move(list), std::move(filter_expr),
                                                 std::move(map_expr));
    } else if (auto* x = std::get_if<lg::expr::Reduce>(&n)) {
      FilterExpressionPtr init = pop(results);
      FilterExpressionPtr list = pop(results);
      FilterExpressionPtr step = pop(results);
      out = FilterExpression::reduce(x->accumulator, std::move(init), x->variable, std::move(list), std::move(step));
    } else if (std::get_if<lg::expr::ExistsSubquery>(&n)) {
      // Built last-first, as the work list runs in reverse pre-order.
      out = std::move(blocks.back());
      blocks.pop_back();
    }
    results.push_back(std::move(out));
  }
  // After the whole list, the stack holds exactly one result: the root's.
  return pop(results);
}

}  // namespace tessarn
