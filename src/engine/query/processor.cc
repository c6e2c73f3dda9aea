#include "engine/query/processor.h"

#include "engine/query/binder.h"
#include "engine/query/executor.h"
#include "engine/query/filter_placement.h"
#include "engine/query/optimizer.h"
#include "engine/query/planner.h"
#include "engine/query/translator.h"
#include "engine/transaction_manager.h"

namespace tessarn {

using logical::LogicalOperator;

QueryProcessor QueryProcessor::for_lpg_with_tx(std::shared_ptr<LpgStore> store,
                                               std::shared_ptr<TransactionManager> tx_manager) {
  return QueryProcessor(std::move(store), std::move(tx_manager));
}

Result<std::shared_ptr<const LogicalOperator>> QueryProcessor::checked_plan(std::string_view query,
                                                                           const ParamMap* params) {
  if (plan_cache && optimize) {
    if (auto cached = plan_cache->find(query)) return cached;
  }
  TESSARN_ASSIGN_OR_RETURN(LogicalOperator plan, translate(query));
  // Parameters are checked before binding, so a missing one is reported first; the checked plan
  // keeps its parameters, so that it can serve other values.
  // Without a parameter map every parameter is missing.
  static const ParamMap kNoParameters;
  TESSARN_TRY(check_parameters(plan, params ? *params : kNoParameters));
  TESSARN_TRY(Binder().bind(plan));
  if (optimize) plan = Optimizer().push_filters_down(std::move(plan));
  plan = place_filters(std::move(plan));
  auto checked = std::make_shared<const LogicalOperator>(std::move(plan));
  if (plan_cache && optimize) plan_cache->insert(query, checked);
  return checked;
}

Result<QueryResult> QueryProcessor::process(std::string_view query, const ParamMap* params) {
  TESSARN_ASSIGN_OR_RETURN(std::shared_ptr<const LogicalOperator> checked, checked_plan(query, params));
  static const ParamMap kNoParameters;
  TESSARN_TRY(check_parameters(*checked, params ? *params : kNoParameters));
  return run(*checked, params);
}

// The planner reads parameter values where the plan references them, as if they had been
// substituted, so a cached plan is never copied.
Result<QueryResult> QueryProcessor::run(const LogicalOperator& plan, const ParamMap* params) {
  std::optional<TxId> tx;
  EpochId epoch;
  if (tx_context) {
    tx = tx_context->first;
    epoch = tx_context->second;
  } else {
    epoch = tx_manager_->current_epoch();
  }
  Planner planner(store_, tx_manager_, tx, epoch);
  planner.set_parameters(params);
  TESSARN_ASSIGN_OR_RETURN(PhysicalPlan physical, planner.plan_operator(plan));
  Executor executor(physical.columns, std::vector<LogicalType>(physical.columns.size(), LogicalType::any()));
  return executor.execute(*physical.root, interrupt);
}

}  // namespace tessarn
