// Planner::plan_parallel: copies of a scan pipeline for the query's threads (parallel_pipeline in
// planner.cc decides which pipeline).

#include "core/exec/operators/scan.h"
#include "engine/query/planner.h"

namespace tessarn {

// Each further copy is planned by a planner of its own from the same logical operators, so it is
// the same pipeline with operators of its own. Copies after the first run on helper threads: they
// poll the gather's own stop (the query's interrupt may only be polled by the calling thread) and
// start no threads of their own.
Result<PhysicalPlan> Planner::plan_parallel(const logical::LogicalOperator& top, PhysicalPlan first) {
  if (!last_scan_) return first;
  const size_t morsels = (store_->node_id_bound() + kChunkCapacity - 1) / kChunkCapacity;
  const size_t copies = std::min(scope_.threads, morsels);
  std::vector<std::pair<OperatorPtr, ScanOperator*>> pipelines;
  pipelines.emplace_back(std::move(first.root), last_scan_);
  auto helper_stop = std::make_unique<Interrupt>();
  QueryScope helper_scope = scope_;
  helper_scope.interrupt = helper_stop.get();
  helper_scope.threads = 1;
  for (size_t i = 1; i < copies; ++i) {
    Planner helper(store_, helper_scope);
    helper.set_parameters(params_);
    TESSARN_ASSIGN_OR_RETURN(PhysicalPlan copy, helper.plan_operator(top));
    if (!helper.last_scan_ || copy.columns != first.columns) {
      return Error::internal("A copy of a parallel pipeline differs from the first");
    }
    pipelines.emplace_back(std::move(copy.root), helper.last_scan_);
  }
  first.root = build::morsel_gather(std::move(pipelines), scope_.interrupt, std::move(helper_stop));
  return first;
}

}  // namespace tessarn
