#pragma once
// The optimizer's one rule, filter push-down: each Filter moves as far down the plan as its
// predicate allows, so rows are discarded close to the scans that produce them. Purely structural
// (no statistics, no join reordering); it cannot fail and keeps no state between queries.

#include <string>

#include "absl/container/flat_hash_set.h"
#include "engine/query/logical_plan.h"

namespace tessarn {

class Optimizer {
 public:
  using NameSet = absl::flat_hash_set<std::string>;

  logical::LogicalOperator push_filters_down(logical::LogicalOperator plan);
  // A plan equivalent to Filter { predicate, input } with the filter placed as low as allowed.
  logical::LogicalOperator try_push_filter_into(logical::LogicalExpression predicate,
                                                logical::LogicalOperator input);

  // The variables an expression uses (not those inside EXISTS / COUNT blocks).
  static void collect_variables(const logical::LogicalExpression& expression, NameSet& out);
  // The variables an operator's rows provide.
  static void collect_output_variables_recursive(const logical::LogicalOperator& op, NameSet& out);
  // Every variable named anywhere inside the EXISTS / COUNT blocks of an expression.
  static void collect_block_variables(const logical::LogicalExpression& expression, NameSet& out);
};

}  // namespace tessarn
