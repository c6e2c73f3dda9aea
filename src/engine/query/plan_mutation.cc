// Planning of the write operators. Property values that are constant expressions (literals,
// substituted parameters, lists, maps, arithmetic and calls over constants) are computed once
// here and stored as they are; a variable reads its input column where the operator has input
// rows; anything else is refused rather than stored as NULL or as text.

#include "core/exec/operators/update.h"
#include "engine/query/optimizer.h"
#include "engine/query/plan_columns.h"
#include "engine/query/planner.h"

namespace tessarn {

namespace lg = logical;

namespace {

Error internal(std::string message) { return Error::internal(std::move(message)); }

// The first parameter left in an expression, or nullptr.
const lg::expr::Parameter* find_parameter(const lg::LogicalExpression& e) {
  // Depth-first walk with an explicit stack. Children are pushed in reverse, so the leftmost
  // operand is popped first and the result is the first parameter in reading order. Expression
  // kinds not listed below are leaves here, so a parameter inside them is not found.
  std::vector<const lg::LogicalExpression*> pending{&e};
  while (!pending.empty()) {
    const lg::LogicalExpression* x = pending.back();
    pending.pop_back();
    if (auto* p = x->as<lg::expr::Parameter>()) return p;
    if (auto* b = x->as<lg::expr::Binary>()) {
      pending.push_back(b->right.get());
      pending.push_back(b->left.get());
    } else if (auto* u = x->as<lg::expr::Unary>()) {
      pending.push_back(u->operand.get());
    } else if (auto* f = x->as<lg::expr::FunctionCall>()) {
      for (auto it = f->args.rbegin(); it != f->args.rend(); ++it) pending.push_back(&*it);
    } else if (auto* l = x->as<lg::expr::List>()) {
      for (auto it = l->elements.rbegin(); it != l->elements.rend(); ++it) pending.push_back(&*it);
    } else if (auto* m = x->as<lg::expr::Map>()) {
      // Only map values are searched; keys are plain strings, not expressions.
      for (auto it = m->entries.rbegin(); it != m->entries.rend(); ++it) pending.push_back(it->value.get());
    }
  }
  return nullptr;
}

// Names no variable and holds no block: its value is the same for every row.
bool is_constant(const lg::LogicalExpression& e) {
  // Any variable reference makes the value depend on the row.
  Optimizer::NameSet used;
  Optimizer::collect_variables(e, used);
  if (!used.empty()) return false;
  // Variables used inside blocks are gathered separately. An Exists or Count subquery at the top
  // is refused even when it names no variable.
  Optimizer::NameSet in_blocks;
  Optimizer::collect_block_variables(e, in_blocks);
  return in_blocks.empty() && !e.as<lg::expr::ExistsSubquery>() && !e.as<lg::expr::CountSubquery>();
}

}  // namespace

// Each entry comes out as either an input column index or a stored Value. The first error stops
// the loop, so nothing is returned for the later entries.
Result<build::PropertyValues> Planner::property_values(const lg::PropertyList& properties, const PhysicalPlan* input) {
  build::PropertyValues out;
  for (const auto& [key, expression] : properties) {
    // A parameter counts as supplied only when a parameter map is set and holds its name. For
    // example, {name: $n} with no map fails here as a semantic error before any other check, so
    // the user sees the missing parameter rather than an internal refusal.
    if (const lg::expr::Parameter* p = find_parameter(expression); p && !(params_ && params_->contains(p->name))) {
      return Error::query(QueryError(QueryErrorKind::Semantic, "Missing parameter: $" + p->name));
    }
    // A bare variable becomes a column reference only when input rows exist. With input == nullptr
    // (create_node, merge) it falls through to is_constant, which refuses it.
    if (auto* v = expression.as<lg::expr::Variable>(); v && input) {
      std::optional<size_t> column = first_column(*input, v->name);
      if (!column) return internal("Variable '" + v->name + "' not found for property source");
      out.emplace_back(key, *column);
      continue;
    }
    // Only row-independent values pass. A property access such as n.age names a variable and is
    // refused here, not stored as NULL.
    if (!is_constant(expression)) {
      return internal("Unsupported expression type for property source: " + expression.debug());
    }
    // A value that constant_of already knows is stored directly. Otherwise the expression is
    // converted and evaluated once at plan time.
    if (const Value* v = constant_of(expression)) {
      out.emplace_back(key, *v);
      continue;
    }
    TESSARN_ASSIGN_OR_RETURN(FilterExpressionPtr converted, convert_expression(expression));
    // An expression without a value (such as 1 / 0) stores NULL, as a projection shows it.
    out.emplace_back(key, build::evaluate_constant(context(), *converted).value_or(Value::null()));
  }
  return out;
}

Result<PhysicalPlan> Planner::plan_create_node(const lg::CreateNodeOp& create, std::optional<PhysicalPlan> input) {
  // Properties are planned without input, so every node this operator creates gets the same
  // constant values.
  TESSARN_ASSIGN_OR_RETURN(build::PropertyValues properties, property_values(create.properties, nullptr));
  PhysicalPlan out;
  std::optional<OperatorPtr> child;
  // Without input the operator has no child and the plan starts with no columns.
  if (input) {
    out.columns = std::move(input->columns);
    out.types = std::move(input->types);
    child = std::move(input->root);
  }
  out.columns.push_back(create.variable);
  out.types.push_back(LogicalType::node());
  // The new node's column is the last one. Input columns [a, b] give index 2; no input gives index
  // 0.
  out.root = build::create_node(context(), std::move(child), create.labels, std::move(properties),
                                out.columns.size() - 1, out.types);
  return out;
}

Result<PhysicalPlan> Planner::plan_create_edge(const lg::CreateEdgeOp& create, PhysicalPlan input) {
  // Both endpoints must already be columns of the input; they are resolved before any property is
  // planned.
  std::optional<size_t> from = first_column(input, create.from_variable);
  if (!from) return internal("Source variable '" + create.from_variable + "' not found");
  std::optional<size_t> to = first_column(input, create.to_variable);
  if (!to) return internal("Target variable '" + create.to_variable + "' not found");
  // Unlike a node creation, a property here may be a variable, read per row from its input column.
  TESSARN_ASSIGN_OR_RETURN(build::PropertyValues properties, property_values(create.properties, &input));
  std::optional<size_t> output;
  // An unnamed edge gets no column: output stays empty and the row width is unchanged.
  if (create.variable) {
    // The index is the width before the push, i.e. the slot the edge is about to take.
    output = input.columns.size();
    input.columns.push_back(*create.variable);
    input.types.push_back(LogicalType::edge());
  }
  input.root = build::create_edge(context(), std::move(input.root), *from, *to, create.edge_type,
                                  std::move(properties), output, input.types);
  return input;
}

Result<PhysicalPlan> Planner::plan_set_property(const lg::SetPropertyOp& set, PhysicalPlan input) {
  std::optional<size_t> column = first_column(input, set.variable);
  if (!column) return internal("Variable '" + set.variable + "' not found for SET");
  // As with edges, property values may read input columns.
  TESSARN_ASSIGN_OR_RETURN(build::PropertyValues properties, property_values(set.properties, &input));
  // The target column's declared type picks edge handling; every other type is treated as a node.
  bool is_edge = input.types[*column] == LogicalType::edge();
  input.root = build::set_property(context(), std::move(input.root), *column, is_edge, std::move(properties),
                                   input.types);
  return input;
}

// A merge runs once and yields the one node it found or created; its input rows are not read.
Result<PhysicalPlan> Planner::plan_merge(const lg::MergeOp& merge, PhysicalPlan) {
  // property_values is called without input, so each entry it returns holds a Value.
  // std::get<Value> depends on this.
  auto constants = [this](const lg::PropertyList& list) -> Result<std::vector<std::pair<std::string, Value>>> {
    TESSARN_ASSIGN_OR_RETURN(build::PropertyValues values, property_values(list, nullptr));
    std::vector<std::pair<std::string, Value>> out;
    for (auto& [name, value] : values) out.emplace_back(std::move(name), std::move(std::get<Value>(value)));
    return out;
  };
  // The three lists are planned in this order, and the first failure is returned.
  TESSARN_ASSIGN_OR_RETURN(auto match, constants(merge.match_properties));
  TESSARN_ASSIGN_OR_RETURN(auto on_create, constants(merge.on_create));
  TESSARN_ASSIGN_OR_RETURN(auto on_match, constants(merge.on_match));
  // The plan's only column is the merged node; the input's columns and root are dropped.
  PhysicalPlan out{{merge.variable}, {LogicalType::node()}, nullptr};
  out.root = build::merge(context(), merge.variable, merge.labels, std::move(match), std::move(on_create),
                          std::move(on_match));
  return out;
}

// A writing clause. Every value its actions store is computed into a column of its input first
// (constants stay constants); the entities it creates get columns after the input's, in order.
Result<PhysicalPlan> Planner::plan_update(const lg::UpdateOp& update, PhysicalPlan input) {
  using Kind = lg::WriteAction::Kind;
  // Computed values that are not plain input columns become hidden columns appended after the
  // input's.
  std::vector<Computed> extra;
  std::vector<std::string> extra_names;
  // width is fixed before anything is appended, so extra item k always lands at column width + k.
  const size_t width = input.columns.size();
  // A value's column, or its constant.
  auto source = [&](const lg::LogicalExpression& e) -> Result<std::variant<size_t, Value>> {
    // A constant never needs a column.
    if (const Value* v = constant_of(e)) return std::variant<size_t, Value>(*v);
    TESSARN_ASSIGN_OR_RETURN(Computed c, compute(e, input, "Variable '{}' not found in input"));
    // A bare input column is reused as is. Only a computed item gets a hidden column named "#write
    // N", with N counting from 0.
    if (auto* column = std::get_if<build::ColumnItem>(&c.item)) return std::variant<size_t, Value>(column->column);
    extra.push_back(std::move(c));
    extra_names.push_back("#write " + std::to_string(extra_names.size()));
    // For example, with width 3 the first extra item is column 3 and the second is column 4.
    return std::variant<size_t, Value>(width + extra.size() - 1);
  };
  std::vector<UpdateStep> steps;
  for (const lg::WriteAction& action : update.actions) {
    UpdateStep step;
    // The kind is converted by numeric value, so the two enums must list their kinds in the same
    // order.
    step.kind = static_cast<UpdateStep::Kind>(action.kind);
    step.labels = action.labels;
    step.replace = action.replace;
    step.detach = action.detach;
    step.holds = static_cast<uint8_t>(action.holds);
    for (const auto& [key, value] : action.properties) {
      TESSARN_ASSIGN_OR_RETURN(auto from, source(value));
      if (auto* column = std::get_if<size_t>(&from)) {
        step.properties.push_back(PropertyAssignment{key, PropertySource::column(*column)});
      } else {
        step.properties.push_back(PropertyAssignment{key, PropertySource::constant(std::get<Value>(from))});
      }
    }
    // A MergePath's value is its pattern block, planned further down, not a value to store.
    if (action.value && action.kind != Kind::MergePath) {
      TESSARN_ASSIGN_OR_RETURN(auto from, source(*action.value));
      if (auto* column = std::get_if<size_t>(&from)) {
        step.value = *column;
        // A column below width takes its type from the input. Otherwise it comes from the extra
        // item: with width 3, column 4 takes extra[1].type.
        step.value_type = *column < width ? input.types[*column] : extra[*column - width].type;
      } else {
        // A constant goes to a column of its own.
        extra.push_back(Computed{build::ConstantItem{std::get<Value>(from)}, LogicalType::any()});
        extra_names.push_back("#write " + std::to_string(extra_names.size()));
        // The step records the hidden column's index, not the constant itself.
        step.value = width + extra.size() - 1;
      }
    }
    steps.push_back(std::move(step));
  }
  // All hidden columns are added by one projection below the operator. Without extras the input is
  // kept unchanged.
  if (!extra.empty()) input = extend_with(std::move(input), std::move(extra), std::move(extra_names));
  // Entity columns: those of the input, then the creations'.
  std::vector<std::string> columns = input.columns;
  std::vector<LogicalType> types = input.types;
  // The search runs from the end, so a column appended later (such as a creation) wins over an
  // earlier one with the same name.
  auto column_of = [&](const std::string& name) -> Result<size_t> {
    for (size_t i = columns.size(); i-- > 0;) {
      if (columns[i] == name) return i;
    }
    return internal("Variable '" + name + "' not found for a write");
  };
  // This second pass runs in action order, and steps[i] belongs to update.actions[i]. Because
  // columns grows as it goes, an action can name an entity created by an earlier action.
  for (size_t i = 0; i < steps.size(); ++i) {
    const lg::WriteAction& action = update.actions[i];
    UpdateStep& step = steps[i];
    if (action.kind == Kind::CreateEdge) {
      TESSARN_ASSIGN_OR_RETURN(step.from, column_of(action.from));
      TESSARN_ASSIGN_OR_RETURN(step.to, column_of(action.to));
    }
    // An empty condition name means the step runs unconditionally.
    if (!action.condition.empty()) {
      TESSARN_ASSIGN_OR_RETURN(size_t condition, column_of(action.condition));
      step.condition = condition;
      step.condition_value = action.condition_value;
    }
    // A merged node takes two columns, the node and then its boolean flag. target points at the
    // node.
    if (action.kind == Kind::MergeNode) {
      step.target = columns.size();
      columns.push_back(action.variable);
      types.push_back(LogicalType::node());
      columns.push_back(action.flag);
      types.push_back(LogicalType::boolean());
    } else if (action.kind == Kind::CreateNode || action.kind == Kind::CreateEdge) {
      step.target = columns.size();
      step.target_is_edge = action.kind == Kind::CreateEdge;
      columns.push_back(action.variable);
      types.push_back(step.target_is_edge ? LogicalType::edge() : LogicalType::node());
    } else if (action.kind != Kind::Delete && action.kind != Kind::MergePath) {
      TESSARN_ASSIGN_OR_RETURN(step.target, column_of(action.variable));
      step.target_is_edge = types[step.target] == LogicalType::edge();
    }
  }
  // This width includes the hidden columns, so created entities start at this index.
  const size_t input_width = input.columns.size();
  // A MergePath is only handled when it is the first action.
  if (!update.actions.empty() && update.actions[0].kind == Kind::MergePath) {
    // The rows carry the pattern's named new variables (from a match or the creation), then the flag.
    const lg::WriteAction& merge = update.actions[0];
    // The pattern arrives as an ExistsSubquery held in the action's value.
    auto* block = merge.value ? merge.value->as<lg::expr::ExistsSubquery>() : nullptr;
    if (!block) return internal("MERGE without its pattern");
    std::vector<std::string> block_columns;
    // The block is planned over the input rows; block_columns receives the names of the columns it
    // yields.
    TESSARN_ASSIGN_OR_RETURN(steps[0].match, plan_block(*block->plan, &input, &block_columns));
    std::vector<std::string> out_columns = input.columns;
    std::vector<LogicalType> out_types = input.types;
    // Anonymous pattern variables are not returned; every named one must appear among the block's
    // columns.
    for (size_t k = input_width; k < columns.size(); ++k) {
      if (columns[k].starts_with("_anon_")) continue;
      std::optional<size_t> found;
      // The search runs backwards, so the last block column with the name is taken.
      for (size_t c = block_columns.size(); c-- > 0 && !found;) {
        if (block_columns[c] == columns[k]) found = c;
      }
      if (!found) return internal("MERGE pattern variable '" + columns[k] + "' not matched");
      steps[0].match_columns.push_back(*found);
      // The two lists stay parallel: a block column and the creation's offset past input_width.
      // For example, with input_width 4, column 6 gives offset 2.
      steps[0].created_indexes.push_back(k - input_width);
      out_columns.push_back(columns[k]);
      out_types.push_back(types[k]);
    }
    out_columns.push_back(merge.flag);
    out_types.push_back(LogicalType::boolean());
    // The rows then carry only the input columns, the named pattern variables and the flag,
    // instead of the full creation list.
    columns = std::move(out_columns);
    types = std::move(out_types);
  }
  PhysicalPlan out{std::move(columns), std::move(types), nullptr};
  auto op = std::make_unique<UpdateOperator>(WriteContext{store_, scope_.writer}, std::move(input.root),
                                             std::move(steps), out.types, input_width, update.pass_rows);
  // Only a raw pointer is kept here; ownership moves into the plan's root.
  last_update_ = op.get();
  out.root = std::move(op);
  return out;
}

}  // namespace tessarn
