// Planning of aggregation: group keys and aggregate arguments become input columns (a property is
// projected into a column named "<variable>_<property>", any other expression into a column of
// its own), then one simple or hash aggregation over them.

#include <algorithm>
#include <cctype>

#include "core/exec/expression/functions.h"
#include "core/exec/operators/aggregate/aggregate_state.h"
#include "engine/query/plan_columns.h"
#include "engine/query/planner.h"

namespace tessarn {

namespace lg = logical;

namespace {

Error internal(std::string message) { return Error::internal(std::move(message)); }

// True only for a function call whose name is an aggregate; any other expression kind, or a
// non-aggregate call, is false.
bool is_aggregate_call(const lg::LogicalExpression& e) {
  auto* call = e.as<lg::expr::FunctionCall>();
  return call && is_aggregate_function(call->name);
}

}  // namespace

// Iterative walk over an explicit stack that descends only through binary, unary, function-call
// arguments and list elements. It stops at the first aggregate call, including the root itself.
// Other expression kinds are leaves here, so an aggregate nested inside them is not found.
bool nests_aggregate(const lg::LogicalExpression& e) {
  std::vector<const lg::LogicalExpression*> pending{&e};
  while (!pending.empty()) {
    const lg::LogicalExpression* x = pending.back();
    pending.pop_back();
    if (is_aggregate_call(*x)) return true;
    if (auto* b = x->as<lg::expr::Binary>()) {
      pending.push_back(b->left.get());
      pending.push_back(b->right.get());
    } else if (auto* u = x->as<lg::expr::Unary>()) {
      pending.push_back(u->operand.get());
    } else if (auto* f = x->as<lg::expr::FunctionCall>()) {
      for (const lg::LogicalExpression& a : f->args) pending.push_back(&a);
    } else if (auto* l = x->as<lg::expr::List>()) {
      for (const lg::LogicalExpression& a : l->elements) pending.push_back(&a);
    }
  }
  return false;
}

namespace {

// count with an argument becomes CountNonNull, so rows where the argument is null are not counted;
// count without one counts every row. Collect leaves the switch and reaches the final return,
// which also covers any value the cases do not list.
build::Aggregate physical_function(const lg::AggregateExpr& a) {
  switch (a.function) {
    case lg::AggregateFunction::Count: return a.expression ? build::Aggregate::CountNonNull : build::Aggregate::Count;
    case lg::AggregateFunction::Sum: return build::Aggregate::Sum;
    case lg::AggregateFunction::Avg: return build::Aggregate::Avg;
    case lg::AggregateFunction::Min: return build::Aggregate::Min;
    case lg::AggregateFunction::Max: return build::Aggregate::Max;
    case lg::AggregateFunction::Collect: break;
    case lg::AggregateFunction::PercentileCont: return build::Aggregate::PercentileCont;
    case lg::AggregateFunction::PercentileDisc: return build::Aggregate::PercentileDisc;
    case lg::AggregateFunction::StDev: return build::Aggregate::StDev;
    case lg::AggregateFunction::StDevP: return build::Aggregate::StDevP;
  }
  return build::Aggregate::Collect;
}

}  // namespace

// Whether partial states can be merged depends on the physical function and the distinct flag. The
// build enum is converted to AggregateFunction by value.
bool mergeable_aggregate(const lg::AggregateExpr& a) {
  return AggregateState::mergeable(static_cast<AggregateFunction>(physical_function(a)), a.distinct);
}

namespace {

// Count is always int64 and Avg always float64; the other functions' result kinds follow their
// inputs, so they are declared as any.
LogicalType aggregate_type(lg::AggregateFunction f) {
  if (f == lg::AggregateFunction::Count) return LogicalType::int64();
  if (f == lg::AggregateFunction::Avg) return LogicalType::float64();
  return LogicalType::any();
}

}  // namespace

// Output names come from the logical operator. Types come from aggregate_input: the group keys
// first, then one per aggregate in order.
Result<PhysicalPlan> Planner::plan_aggregate(const lg::AggregateOp& aggregate, PhysicalPlan input) {
  TESSARN_ASSIGN_OR_RETURN(AggregateInput in, aggregate_input(aggregate, std::move(input)));
  PhysicalPlan out{lg::aggregate_output_columns(aggregate), in.types, nullptr};
  out.root = build::aggregate(std::move(in.plan.root), std::move(in.group_columns), std::move(in.items),
                              std::move(in.types));
  return out;
}

Result<Planner::AggregateInput> Planner::aggregate_input(const lg::AggregateOp& aggregate, PhysicalPlan input) {
  for (const lg::LogicalExpression& e : aggregate.group_by) {
    if (nests_aggregate(e)) {
      return internal("Aggregate functions inside expressions not yet supported: " + e.debug());
    }
  }
  // Every grouped or aggregated expression resolves to a column of the (extended) input.
  const size_t width = input.columns.size();
  std::vector<Computed> added;
  std::vector<std::string> added_names;
  // Maps an expression to a column index. A variable uses its last column. A property is named
  // "<variable>_<property>", and any other expression uses its debug text. A name is first matched
  // against columns already added here, then against the input, and is computed and appended only
  // if both miss. Example: with width 3, grouping by n.age and m.age yields columns 3 and 4, and a
  // second n.age reuses 3.
  auto resolve = [&](const lg::LogicalExpression& e) -> Result<size_t> {
    if (auto* v = e.as<lg::expr::Variable>()) {
      std::optional<size_t> column = last_column(input, v->name);
      if (!column) return internal("Variable '" + v->name + "' not found");
      return *column;
    }
    std::string name;
    if (auto* p = e.as<lg::expr::Property>()) {
      name = p->variable + "_" + p->property;
      // The property's variable must be bound before a column is computed for it.
      if (!last_column(input, p->variable)) {
        return internal("Variable '" + p->variable + "' not found for property projection");
      }
    } else {
      name = e.debug();
    }
    auto known = std::find(added_names.begin(), added_names.end(), name);
    // Added columns are appended after the original width in the order they were added, so
    // position k maps to width + k.
    if (known != added_names.end()) return width + static_cast<size_t>(known - added_names.begin());
    // A column with that name may already exist, for instance from an earlier projection; it is
    // reused rather than computed again.
    if (std::optional<size_t> existing = last_column(input, name)) return *existing;
    TESSARN_ASSIGN_OR_RETURN(Computed c, compute(e, input, "Variable '{}' not found for property projection"));
    added.push_back(std::move(c));
    added_names.push_back(std::move(name));
    return width + added.size() - 1;
  };

  std::vector<size_t> group_columns;
  std::vector<LogicalType> types;
  for (const lg::LogicalExpression& e : aggregate.group_by) {
    TESSARN_ASSIGN_OR_RETURN(size_t column, resolve(e));
    group_columns.push_back(column);
    // A grouped variable keeps its column's kind; computed keys hold any value.
    types.push_back(e.as<lg::expr::Variable>() ? input.types[column] : LogicalType::any());
  }
  std::vector<build::AggregateItem> items;
  for (const lg::AggregateExpr& a : aggregate.aggregates) {
    std::optional<size_t> column;
    if (a.expression) {
      TESSARN_ASSIGN_OR_RETURN(column, resolve(*a.expression));
    }
    // Left at 0.0 when the aggregate takes no fraction argument.
    double fraction = 0.0;
    if (a.fraction) {
      // Written as a number or passed as a parameter: only now is a parameter's value known.
      const Value* p = constant_of(*a.fraction);
      std::optional<double> number;
      if (p && p->kind() == ValueKind::Int64) number = static_cast<double>(p->as_int64());
      if (p && p->kind() == ValueKind::Float64) number = p->as_float64();
      // The range test is negated, so a NaN is rejected too, because every comparison with NaN is
      // false.
      if (!number || !(*number >= 0.0 && *number <= 1.0)) {
        std::string name(lg::name_of(a.function));
        // Only the first character of the function's name is lowercased for the message.
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return Error::query(QueryError(QueryErrorKind::Semantic,
                                       name + " expects a number between 0.0 and 1.0 as argument 2"));
      }
      fraction = *number;
    }
    items.push_back(build::AggregateItem{physical_function(a), column, a.distinct, a.alias, fraction});
    types.push_back(aggregate_type(a.function));
  }

  // Indices at or past width are valid only after this extension; it is skipped when nothing was
  // computed.
  if (!added.empty()) input = extend_with(std::move(input), std::move(added), std::move(added_names));
  return AggregateInput{std::move(input), std::move(group_columns), std::move(items), std::move(types)};
}

}  // namespace tessarn
