// Planning of computed columns: RETURN, WITH (projections) and ORDER BY.

#include "engine/query/plan_columns.h"
#include "engine/query/planner.h"

#include "core/exec/operators/scan.h"

namespace tessarn {

namespace lg = logical;

namespace {

Error internal(std::string message) { return Error::internal(std::move(message)); }

std::string fill(std::string_view message, const std::string& name) {
  std::string out(message);
  size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, name);
  return out;
}

// The declared type of a constant column: the value's own kind for scalars; composite and NULL
// constants go to a column that keeps any value.
LogicalType constant_type(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return LogicalType::boolean();
    case ValueKind::Int64: return LogicalType::int64();
    case ValueKind::Float64: return LogicalType::float64();
    case ValueKind::Timestamp: return LogicalType::timestamp();
    case ValueKind::String: return LogicalType::string();
    default: return LogicalType::any();
  }
}

bool is_column(const build::ProjectItem& item, size_t column) {
  auto* c = std::get_if<build::ColumnItem>(&item);
  return c && c->column == column;
}

}  // namespace

Result<Planner::Computed> Planner::compute(const lg::LogicalExpression& expression, const PhysicalPlan& input,
                                           std::string_view missing_variable_message) {
  if (auto* v = expression.as<lg::expr::Variable>()) {
    std::optional<size_t> column = last_column(input, v->name);
    if (!column) return internal(fill(missing_variable_message, v->name));
    return Computed{build::ColumnItem{*column}, input.types[*column]};
  }
  if (auto* p = expression.as<lg::expr::Property>()) {
    std::optional<size_t> column = last_column(input, p->variable);
    if (!column) return internal(fill(missing_variable_message, p->variable));
    return Computed{build::PropertyItem{p->property, *column}, LogicalType::any()};
  }
  if (const Value* v = constant_of(expression)) return Computed{build::ConstantItem{*v}, constant_type(*v)};
  TESSARN_ASSIGN_OR_RETURN(FilterExpressionPtr converted, convert_expression(expression, &input));
  return Computed{build::ExpressionItem{std::move(converted)}, LogicalType::any()};
}

PhysicalPlan Planner::project_onto(PhysicalPlan input, std::vector<Computed> items, std::vector<std::string> names) {
  PhysicalPlan out{std::move(names), {}, nullptr};
  std::vector<build::ProjectItem> project;
  for (Computed& c : items) {
    out.types.push_back(c.type);
    project.push_back(std::move(c.item));
  }
  out.root = build::project(context(), std::move(input.root), std::move(project), out.types, variable_columns(input));
  return out;
}

PhysicalPlan Planner::extend_with(PhysicalPlan input, std::vector<Computed> extra,
                                  std::vector<std::string> extra_names) {
  std::vector<Computed> items;
  std::vector<std::string> names = input.columns;
  for (size_t i = 0; i < input.columns.size(); ++i) items.push_back(Computed{build::ColumnItem{i}, input.types[i]});
  for (size_t i = 0; i < extra.size(); ++i) {
    items.push_back(std::move(extra[i]));
    names.push_back(std::move(extra_names[i]));
  }
  return project_onto(std::move(input), std::move(items), std::move(names));
}

// WITH: the items become the only columns; their aliases (or a variable's own name) name them, so
// later clauses refer to them as variables.
Result<PhysicalPlan> Planner::plan_project(const lg::ProjectOp& project, PhysicalPlan input) {
  std::vector<Computed> items;
  std::vector<std::string> names;
  bool identity = project.projections.size() == input.columns.size();
  for (size_t i = 0; i < project.projections.size(); ++i) {
    const lg::Projection& p = project.projections[i];
    if (nests_aggregate(p.expression)) {
      return internal("Aggregate functions in WITH not yet supported: " + p.expression.debug());
    }
    TESSARN_ASSIGN_OR_RETURN(Computed c, compute(p.expression, input, "Variable '{}' not found in input"));
    names.push_back(p.alias ? *p.alias : p.text.empty() ? item_name(p.expression) : p.text);
    identity = identity && is_column(c.item, i) && names.back() == input.columns[i];
    items.push_back(std::move(c));
  }
  if (identity) return input;
  // Inside a block the outer row number goes on with the rows: it says whose matches they are.
  if (plans_block_) {
    if (std::optional<size_t> row = last_column(input, "#outer row")) {
      items.push_back(Computed{build::ColumnItem{*row}, input.types[*row]});
      names.push_back("#outer row");
    }
  }
  return project_onto(std::move(input), std::move(items), std::move(names));
}

namespace {

// Above this many kept rows the scan's narrowing pass (a heap of that many keys) is not worth it.
constexpr uint64_t kMaxNarrowedKeep = uint64_t{1} << 20;

}  // namespace

// An ORDER BY ... LIMIT straight over a node scan whose first key is a property of the scanned
// node: the scan itself drops every node that orders after the kept rows' worst, so neither the
// key nor any other column is computed for them. `hidden` are the keys computed into columns past
// the input's.
void Planner::narrow_scan_to_best(const PhysicalPlan& input, uint64_t keep, const std::vector<build::SortKey>& keys,
                                  const std::vector<Computed>& hidden) {
  if (keep > kMaxNarrowedKeep || keys.empty() || input.columns.size() != 1) return;
  auto* scan = dynamic_cast<ScanOperator*>(input.root.get());
  const size_t first = keys.front().column;
  if (!scan || first < input.columns.size()) return;
  const auto* property = std::get_if<build::PropertyItem>(&hidden[first - input.columns.size()].item);
  if (!property || property->column != 0) return;
  scan->keep_best(property->property, static_cast<size_t>(keep), keys.front().descending);
}

// RETURN, and the ORDER BY written with it. The sort runs below the returned columns, over the
// input plus a hidden column for each key that is not an input variable, so a key may name a
// RETURN alias (it sorts on that item's expression), any variable of the match, or an expression
// whose values (not node ids) decide the order. Items are computed after the sort: under a LIMIT
// only the rows that are returned are projected.
Result<PhysicalPlan> Planner::plan_return(const lg::ReturnOp& ret, PhysicalPlan input) {
  std::vector<std::string> names;
  std::vector<Computed> items;
  bool all_variables = true;
  for (const lg::ReturnItem& item : ret.items) {
    names.push_back(item.alias ? *item.alias : item.text.empty() ? item_name(item.expression) : item.text);
    TESSARN_ASSIGN_OR_RETURN(Computed c, compute(item.expression, input, "Variable '{}' not found in input"));
    all_variables = all_variables && item.expression.as<lg::expr::Variable>();
    items.push_back(std::move(c));
  }
  if (const lg::SortOp* sort = ret.input->as<lg::SortOp>()) {
    const size_t width = input.columns.size();
    std::vector<Computed> hidden;
    std::vector<std::string> hidden_names;
    std::vector<build::SortKey> keys;
    for (const lg::SortKey& key : sort->keys) {
      const lg::LogicalExpression* e = &key.expression;
      if (auto* v = e->as<lg::expr::Variable>()) {
        for (size_t i = 0; i < names.size(); ++i) {
          if (names[i] == v->name) {
            e = &ret.items[i].expression;
            break;
          }
        }
      }
      bool descending = key.order == SortOrder::Descending;
      TESSARN_ASSIGN_OR_RETURN(Computed c, compute(*e, input, "Variable '{}' not found for ORDER BY"));
      if (auto* column = std::get_if<build::ColumnItem>(&c.item)) {
        keys.push_back(build::SortKey{column->column, descending});
        continue;
      }
      keys.push_back(build::SortKey{width + hidden.size(), descending});
      hidden.push_back(std::move(c));
      std::string hidden_name = "#";  // appended, not "#" + text: GCC 12 warns falsely on that form
      hidden_name += e->debug();
      hidden_names.push_back(std::move(hidden_name));
    }
    narrow_scan_to_best(input, sort_keep(*sort), keys, hidden);
    if (!hidden.empty()) input = extend_with(std::move(input), std::move(hidden), std::move(hidden_names));
    input.root = build::sort(std::move(input.root), std::move(keys), input.types, sort_keep(*sort));
  }

  PhysicalPlan out;
  bool identity = all_variables && items.size() == input.columns.size();
  for (size_t i = 0; identity && i < items.size(); ++i) identity = is_column(items[i].item, i);
  if (identity) {
    input.columns = std::move(names);
    out = std::move(input);
  } else {
    out = project_onto(std::move(input), std::move(items), std::move(names));
  }
  if (ret.distinct) out.root = build::distinct(std::move(out.root), std::nullopt, out.types);
  return out;
}

// A sort on its own (over aggregated rows): keys name columns; any other key is computed into a
// hidden column for the sort and dropped after it.
Result<PhysicalPlan> Planner::plan_sort(const lg::SortOp& sort, PhysicalPlan input) {
  const size_t width = input.columns.size();
  std::vector<Computed> hidden;
  std::vector<std::string> hidden_names;
  std::vector<build::SortKey> keys;
  for (const lg::SortKey& key : sort.keys) {
    bool descending = key.order == SortOrder::Descending;
    if (auto* v = key.expression.as<lg::expr::Variable>()) {
      std::optional<size_t> column = last_column(input, v->name);
      if (!column) return internal("Variable '" + v->name + "' not found for ORDER BY");
      keys.push_back(build::SortKey{*column, descending});
      continue;
    }
    TESSARN_ASSIGN_OR_RETURN(Computed c, compute(key.expression, input, "Variable '{}' not found for ORDER BY"));
    keys.push_back(build::SortKey{width + hidden.size(), descending});
    hidden.push_back(std::move(c));
    hidden_names.push_back(key.expression.debug());
  }
  if (hidden.empty()) {
    input.root = build::sort(std::move(input.root), std::move(keys), input.types, sort_keep(sort));
    return input;
  }
  PhysicalPlan out = extend_with(std::move(input), std::move(hidden), std::move(hidden_names));
  out.root = build::sort(std::move(out.root), std::move(keys), out.types, sort_keep(sort));
  std::vector<build::ProjectItem> visible;
  for (size_t i = 0; i < width; ++i) visible.emplace_back(std::in_place_type<build::ColumnItem>, i);
  out.columns.resize(width);
  out.types.resize(width);
  out.root = build::project(context(), std::move(out.root), std::move(visible), out.types, {});
  return out;
}

}  // namespace tessarn
