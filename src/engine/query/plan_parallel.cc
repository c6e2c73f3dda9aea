// Planner::plan_parallel and plan_morsel_aggregate: copies of a scan pipeline for the query's
// threads (parallel_pipeline in planner.cc decides which pipeline).

#include "core/exec/operators/scan.h"
#include "engine/query/planner.h"

namespace tessarn {

// Each further copy is planned by a planner of its own from the same logical operators, so it is
// the same pipeline with operators of its own. Copies after the first run on helper threads: they
// poll the gather's own stop (the query's interrupt may only be polled by the calling thread) and
// start no threads of their own.
Result<std::vector<std::pair<OperatorPtr, ScanOperator*>>> Planner::pipeline_copies(
    const logical::LogicalOperator& top, PhysicalPlan first, std::unique_ptr<Interrupt>& helper_stop,
    const FinishCopy& finish) {
  const size_t morsels = (store_->node_id_bound() + kChunkCapacity - 1) / kChunkCapacity;
  const size_t copies = std::max<size_t>(1, std::min(scope_.threads, morsels));
  ScanOperator* first_scan = last_scan_;
  TESSARN_ASSIGN_OR_RETURN(first, finish(*this, std::move(first)));
  std::vector<std::pair<OperatorPtr, ScanOperator*>> pipelines;
  const std::vector<std::string> columns = first.columns;
  pipelines.emplace_back(std::move(first.root), first_scan);
  helper_stop = std::make_unique<Interrupt>();
  QueryScope helper_scope = scope_;
  helper_scope.interrupt = helper_stop.get();
  helper_scope.threads = 1;
  for (size_t i = 1; i < copies; ++i) {
    Planner helper(store_, helper_scope);
    helper.set_parameters(params_);
    TESSARN_ASSIGN_OR_RETURN(PhysicalPlan copy, helper.plan_operator(top));
    ScanOperator* scan = helper.last_scan_;
    TESSARN_ASSIGN_OR_RETURN(copy, finish(helper, std::move(copy)));
    if (!scan || copy.columns != columns) return Error::internal("A copy of a parallel pipeline differs from the first");
    pipelines.emplace_back(std::move(copy.root), scan);
  }
  return pipelines;
}

Result<PhysicalPlan> Planner::plan_parallel(const logical::LogicalOperator& top, PhysicalPlan first) {
  if (!last_scan_) return first;
  std::vector<std::string> columns = first.columns;
  std::vector<LogicalType> types = first.types;
  std::unique_ptr<Interrupt> helper_stop;
  TESSARN_ASSIGN_OR_RETURN(auto pipelines, pipeline_copies(top, std::move(first), helper_stop,
                                                           [](Planner&, PhysicalPlan plan) { return plan; }));
  PhysicalPlan out{std::move(columns), std::move(types), nullptr};
  out.root = build::morsel_gather(std::move(pipelines), scope_.interrupt, std::move(helper_stop));
  return out;
}

// Each copy computes the keys and arguments of its own rows; the calling thread only merges.
Result<PhysicalPlan> Planner::plan_morsel_aggregate(const logical::AggregateOp& aggregate,
                                                    const logical::LogicalOperator& top, PhysicalPlan first) {
  if (!last_scan_) return plan_aggregate(aggregate, std::move(first));
  std::optional<AggregateInput> first_input;
  auto finish = [&](Planner& planner, PhysicalPlan plan) -> Result<PhysicalPlan> {
    TESSARN_ASSIGN_OR_RETURN(AggregateInput in, planner.aggregate_input(aggregate, std::move(plan)));
    PhysicalPlan extended = std::move(in.plan);
    if (!first_input) first_input = std::move(in);
    return extended;
  };
  std::unique_ptr<Interrupt> helper_stop;
  TESSARN_ASSIGN_OR_RETURN(auto pipelines, pipeline_copies(top, std::move(first), helper_stop, finish));
  PhysicalPlan out{logical::aggregate_output_columns(aggregate), first_input->types, nullptr};
  out.root = build::morsel_aggregate(std::move(pipelines), scope_.interrupt, std::move(helper_stop),
                                     std::move(first_input->group_columns), std::move(first_input->items),
                                     std::move(first_input->types));
  return out;
}

}  // namespace tessarn
