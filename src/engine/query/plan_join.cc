// Planning of joins: the left input probes, the right input is built into the hash table.

#include <algorithm>

#include "engine/query/plan_columns.h"
#include "core/exec/operators/optional_apply.h"
#include "core/exec/operators/update.h"
#include "engine/query/planner.h"

namespace tessarn {

namespace lg = logical;

namespace {

build::Join join_type(lg::JoinType t) { return static_cast<build::Join>(t); }

// A join condition side as a column: only variables qualify.
Result<size_t> expression_to_column(const lg::LogicalExpression& e, const PhysicalPlan& side) {
  auto* v = e.as<lg::expr::Variable>();
  if (!v) return Error::internal("Only variables supported in join conditions");
  std::optional<size_t> column = first_column(side, v->name);
  if (!column) return Error::internal("Variable '" + v->name + "' not found");
  return *column;
}

PhysicalPlan joined(Interrupt* interrupt, build::Join type, PhysicalPlan left, PhysicalPlan right, std::vector<size_t> probe_keys,
                    std::vector<size_t> build_keys) {
  PhysicalPlan out{std::move(left.columns), std::move(left.types), nullptr};
  if (type != build::Join::Semi && type != build::Join::Anti) {
    // A variable both sides bind is the left side's: the right copy is unnamed, so no look-up
    // reads it (after a left join it is NULL where the optional side found nothing).
    const size_t left_width = out.columns.size();
    for (size_t i = 0; i < right.columns.size(); ++i) {
      bool shared = std::find(out.columns.begin(), out.columns.begin() + static_cast<ptrdiff_t>(left_width),
                              right.columns[i]) != out.columns.begin() + static_cast<ptrdiff_t>(left_width);
      out.columns.push_back(shared ? std::string() : std::move(right.columns[i]));
      out.types.push_back(right.types[i]);
    }
  }
  out.root = build::hash_join(std::move(left.root), std::move(right.root), std::move(probe_keys),
                              std::move(build_keys), type, out.types, interrupt);
  return out;
}

}  // namespace

Result<PhysicalPlan> Planner::plan_join(const lg::JoinOp& join, PhysicalPlan left, PhysicalPlan right) {
  std::vector<size_t> probe_keys, build_keys;
  // A side of a condition that is not a variable (an equality the filters made a key) is computed
  // into a hidden column of its own, appended to its side.
  std::vector<Computed> left_extra, right_extra;
  auto key_of = [this](const lg::LogicalExpression& e, const PhysicalPlan& side) -> std::optional<Computed> {
    if (Result<size_t> column = expression_to_column(e, side); column.ok())
      return Computed{build::ColumnItem{*column}, side.types[*column]};
    Result<Computed> computed = compute(e, side, "Variable '{}' not found");
    return computed.ok() ? std::optional<Computed>(std::move(*computed)) : std::nullopt;
  };
  auto place = [](Computed key, const PhysicalPlan& side, std::vector<Computed>& extra) {
    if (auto* column = std::get_if<build::ColumnItem>(&key.item)) return column->column;
    extra.push_back(std::move(key));
    return side.columns.size() + extra.size() - 1;
  };
  for (const lg::JoinCondition& c : join.conditions) {
    // A condition that does not convert is left out; the join goes on with the others.
    std::optional<Computed> l = key_of(c.left, left);
    std::optional<Computed> r = l ? key_of(c.right, right) : std::nullopt;
    if (!r) continue;
    probe_keys.push_back(place(std::move(*l), left, left_extra));
    build_keys.push_back(place(std::move(*r), right, right_extra));
  }
  auto hidden = [](const PhysicalPlan& side, size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back("#join key " + std::to_string(side.columns.size() + i));
    return names;
  };
  if (!left_extra.empty()) {
    std::vector<std::string> names = hidden(left, left_extra.size());
    left = extend_with(std::move(left), std::move(left_extra), std::move(names));
  }
  if (!right_extra.empty()) {
    std::vector<std::string> names = hidden(right, right_extra.size());
    right = extend_with(std::move(right), std::move(right_extra), std::move(names));
  }
  after_writes(right);
  return joined(context().interrupt, join_type(join.join_type), std::move(left), std::move(right), std::move(probe_keys),
                std::move(build_keys));
}

// Left and anti joins match on every variable the two sides share.
Result<PhysicalPlan> Planner::plan_keyed_join(build::Join type, PhysicalPlan left, PhysicalPlan right) {
  std::vector<size_t> probe_keys, build_keys;
  for (size_t i = 0; i < left.columns.size(); ++i) {
    if (std::optional<size_t> r = first_column(right, left.columns[i])) {
      probe_keys.push_back(i);
      build_keys.push_back(*r);
    }
  }
  after_writes(right);
  return joined(context().interrupt, type, std::move(left), std::move(right), std::move(probe_keys), std::move(build_keys));
}

// A join reads its right input first. When a writing clause was planned before (it is on the
// left: patterns never write), the right input must see its writes, so they are made first.
void Planner::after_writes(PhysicalPlan& right) {
  if (!last_update_) return;
  right.root = std::make_unique<AfterWritesOperator>(std::move(right.root), last_update_);
}

// OPTIONAL MATCH from bound variables: the block runs over each input chunk's rows.
Result<PhysicalPlan> Planner::plan_optional(const lg::OptionalOp& optional, PhysicalPlan input) {
  auto* block = optional.block.as<lg::expr::ExistsSubquery>();
  if (!block) return Error::internal("OPTIONAL MATCH without its pattern");
  std::vector<std::string> columns;
  std::vector<LogicalType> types;
  TESSARN_ASSIGN_OR_RETURN(std::shared_ptr<SubqueryPlan> planned, plan_block(*block->plan, &input, &columns, &types));
  std::vector<size_t> picks;
  for (const std::string& name : optional.variables) {
    std::optional<size_t> found;
    for (size_t c = columns.size(); c-- > 0 && !found;) {
      if (columns[c] == name) found = c;
    }
    if (!found) return Error::internal("OPTIONAL MATCH variable '" + name + "' not matched");
    picks.push_back(*found);
    input.columns.push_back(name);
    input.types.push_back(types[*found]);
  }
  input.root = std::make_unique<OptionalApplyOperator>(std::move(input.root), std::move(planned), std::move(picks),
                                                       input.types);
  return input;
}

}  // namespace tessarn
