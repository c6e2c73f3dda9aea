#pragma once
// MorselGatherOperator: runs a pipeline (a scan and the streaming operators above it: filters,
// expansions, projections) on several threads and hands its chunks on in scan order.
//
// The planner builds one copy of the pipeline per thread; a MorselRunner runs them over the scan's
// morsels and hands each morsel's chunks, and the error that ended it if any, back in morsel
// order. Everything above therefore sees the rows and errors of one copy run over the whole scan,
// whatever the thread count.

#include <memory>
#include <vector>

#include "common/interrupt.h"
#include "core/exec/operator.h"
#include "core/exec/operators/morsel_runner.h"

namespace tessarn {

class MorselGatherOperator final : public Operator {
 public:
  // `copies` are alike; the first one's operators may poll `interrupt`, the others poll
  // `helper_stop` alone.
  MorselGatherOperator(std::vector<PipelineCopy> copies, Interrupt* interrupt, std::unique_ptr<Interrupt> helper_stop);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "MorselGather"; }

 private:
  using Runner = MorselRunner<std::vector<DataChunk>>;

  Runner runner_;
  // The morsel being emitted.
  Runner::Outcome current_;
  size_t current_position_ = 0;
  bool finished_ = false;
};

}  // namespace tessarn
