#pragma once
// MorselGatherOperator: runs a pipeline (a scan and the streaming operators above it: filters,
// expansions, projections) on several threads and hands its chunks on in scan order.
//
// The planner builds one copy of the pipeline per thread. The first copy's scan loads the ids once
// and cuts them into morsels of exactly one scan chunk each (ScanMorsels); every copy then runs
// morsels claimed in ascending order, and the gather emits each morsel's chunks, and the error that
// ended it if any, in morsel order. Everything above therefore sees the rows and errors of one copy
// run over the whole scan, whatever the thread count. The morsel boundaries depend on the data
// only, never on the thread count.
//
// The calling thread runs morsels too, so a query uses at most as many threads as it has copies.
// Helper threads start at the first next() and are joined when the stream ends, fails, is reset or
// the operator is destroyed: none outlives the query. Only the calling thread polls the query's
// interrupt; the helpers' copies poll one of the gather's own (no poller, so any thread may poll
// it), which the gather requests when it stops, so a helper stops within a chunk, as a query does.
// A window bounds how many morsels' chunks wait to be emitted.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/interrupt.h"
#include "core/exec/operator.h"
#include "core/exec/operators/scan.h"

namespace tessarn {

class MorselGatherOperator final : public Operator {
 public:
  // One copy of the pipeline: its root and the scan at its bottom (owned through the root).
  struct Copy {
    OperatorPtr root;
    ScanOperator* scan;
  };

  // `copies` are alike; the first one's operators may poll `interrupt`, the others poll
  // `helper_stop` alone.
  MorselGatherOperator(std::vector<Copy> copies, Interrupt* interrupt, std::unique_ptr<Interrupt> helper_stop);
  ~MorselGatherOperator() override;

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "MorselGather"; }

 private:
  // What running one morsel produced: its chunks, then what ended it (nothing: the morsel's end).
  struct Outcome {
    std::vector<DataChunk> chunks;
    std::optional<OperatorError> error;
    std::exception_ptr exception;
  };

  void start();
  void stop();
  void work(size_t copy);
  Outcome run(Copy& copy, size_t morsel);
  bool can_claim() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Declared before the copies, whose operators point to it, so it outlives them.
  std::unique_ptr<Interrupt> helper_stop_;
  std::vector<Copy> copies_;
  Interrupt* interrupt_;
  std::shared_ptr<const ScanMorsels> morsels_;
  size_t morsel_count_ = 0;
  size_t window_;  // morsels claimed ahead of the one being emitted

  std::mutex mu_;
  std::condition_variable changed_;
  absl::flat_hash_map<size_t, Outcome> ready_ ABSL_GUARDED_BY(mu_);
  size_t next_claim_ ABSL_GUARDED_BY(mu_) = 0;
  size_t next_emit_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::atomic<bool> cancelled_{false};  // read by helpers between chunks, without the lock
  std::vector<std::thread> helpers_;

  // The calling thread's side: the morsel being emitted.
  Outcome current_;
  size_t current_position_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace tessarn
