#pragma once
// MorselRunner: runs copies of a pipeline (a scan and the streaming operators above it) over the
// morsels of the scan on several threads and hands each morsel's outcome to the calling thread in
// morsel order.
//
// The first copy's scan loads the ids once and cuts them into morsels of exactly one scan chunk
// each (ScanMorsels). Morsels are run in tasks of `batch` consecutive morsels: every copy runs
// tasks claimed in ascending order, folding the chunks of a task's morsels, in order, into a fresh
// partial result (its chunks, or partial aggregates), and the runner hands out each task's
// partial, and the error that ended it if any, in task order. Whoever consumes the outcomes
// therefore sees what one copy run over the whole scan would produce, task by task, whatever the
// thread count. The morsel and task boundaries depend on the data only, never on the thread
// count.
//
// The calling thread runs morsels too, so a query uses at most as many threads as it has copies.
// Helper threads start at the first next() and are joined when the run ends, fails, is reset or
// the runner is destroyed: none outlives the query. Only the calling thread polls the query's
// interrupt; the helpers' copies poll one of the runner's own (no poller, so any thread may poll
// it), which the runner requests when it stops, so a helper stops within a chunk, as a query does.
// A window bounds how many tasks' outcomes wait to be handed out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/interrupt.h"
#include "core/exec/operator.h"
#include "core/exec/operators/scan.h"

namespace tessarn {

// One copy of a pipeline: its root and the scan at its bottom (owned through the root).
struct PipelineCopy {
  OperatorPtr root;
  ScanOperator* scan;
};

template <typename Partial>
class MorselRunner {
 public:
  // What running one task produced: its partial, then what ended it (nothing: the task's end).
  struct Outcome {
    Partial partial;
    std::optional<OperatorError> error;
    std::exception_ptr exception;
  };
  // Makes the empty partial of a task run by copy `copy`.
  using Make = std::function<Partial(size_t copy)>;
  // Folds one chunk of a task into its partial, on the thread of copy `copy`.
  using Fold = std::function<void(size_t copy, DataChunk&& chunk, Partial& partial)>;

  // `copies` are alike; the first one's operators may poll `interrupt`, the others poll
  // `helper_stop` alone. `batch` (at least 1) morsels make a task.
  MorselRunner(std::vector<PipelineCopy> copies, Interrupt* interrupt, std::unique_ptr<Interrupt> helper_stop,
               Make make, Fold fold, size_t batch = 1)
      : helper_stop_(std::move(helper_stop)),
        copies_(std::move(copies)),
        interrupt_(interrupt),
        window_(4 * copies_.size()),
        batch_(std::max<size_t>(1, batch)),
        make_(std::move(make)),
        fold_(std::move(fold)) {}
  ~MorselRunner() { stop(); }

  MorselRunner(const MorselRunner&) = delete;
  MorselRunner& operator=(const MorselRunner&) = delete;

  size_t copies() const { return copies_.size(); }

  // The next task's outcome, in task order, running unclaimed tasks on this thread while it is not
  // ready; nothing once every task has been handed out. An interrupt of the query gives
  // an outcome holding the "Interrupted" error. The helpers stop at the end or at an outcome that
  // ends the run (an error or an exception).
  std::optional<Outcome> next() {
    if (!started_) start();
    std::unique_lock lock(mu_);
    if (next_emit_ == task_count_) {
      lock.unlock();
      stop();
      return std::nullopt;
    }
    while (true) {
      if (auto it = ready_.find(next_emit_); it != ready_.end()) {
        Outcome outcome = std::move(it->second);
        ready_.erase(it);
        ++next_emit_;
        changed_.notify_all();  // the window moved on
        lock.unlock();
        if (outcome.error || outcome.exception) stop();
        return outcome;
      }
      if (can_claim()) {
        const size_t task = next_claim_++;
        lock.unlock();
        Outcome outcome = run(0, task);
        if (interrupt_ && interrupt_->stop_requested()) return interrupted();
        lock.lock();
        ready_.emplace(task, std::move(outcome));
        continue;
      }
      changed_.wait_for(lock, kPollInterval);
      lock.unlock();
      const bool stop_now = poll(interrupt_);
      lock.lock();
      if (stop_now) {
        lock.unlock();
        return interrupted();
      }
    }
  }

  // Stops the helpers and forgets the run: the next next() starts over.
  void reset() {
    stop();
    for (PipelineCopy& copy : copies_) copy.scan->read_morsel(nullptr, 0);
    copies_.front().root->reset();
    morsels_.reset();
    task_count_ = 0;
    started_ = false;
  }

 private:
  // How often the calling thread, while it waits for a helper's task, polls the interrupt.
  static constexpr std::chrono::milliseconds kPollInterval{20};

  bool can_claim() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !stopping_ && next_claim_ < task_count_ && next_claim_ < next_emit_ + window_;
  }

  Outcome interrupted() {
    stop();
    Outcome outcome{make_(0), OperatorError::execution("Interrupted"), nullptr};
    return outcome;
  }

  void start() {
    started_ = true;
    morsels_ = copies_.front().scan->load_morsels();
    task_count_ = (morsels_->count() + batch_ - 1) / batch_;
    for (PipelineCopy& copy : copies_) copy.scan->read_morsel(morsels_, 0);
    {
      std::lock_guard lock(mu_);
      stopping_ = false;
      next_claim_ = 0;
      next_emit_ = 0;
      ready_.clear();
    }
    cancelled_.store(false, std::memory_order_relaxed);
    if (helper_stop_->stop_requested()) {
      // An Interrupt cannot be withdrawn: a fresh one in its place, where the copies point.
      std::destroy_at(helper_stop_.get());
      std::construct_at(helper_stop_.get());
    }
    const size_t helpers = std::min(copies_.size(), task_count_) - (task_count_ > 0 ? 1 : 0);
    for (size_t c = 1; c <= helpers; ++c) {
      try {
        helpers_.emplace_back([this, c] { work(c); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the calling thread runs the rest
      }
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cancelled_.store(true, std::memory_order_relaxed);
    helper_stop_->request();
    changed_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  Outcome run(size_t c, size_t task) {
    PipelineCopy& copy = copies_[c];
    Outcome outcome{make_(c), std::nullopt, nullptr};
    try {
      const size_t end = std::min(morsels_->count(), (task + 1) * batch_);
      for (size_t morsel = task * batch_; morsel < end && !outcome.error; ++morsel) {
        copy.scan->read_morsel(morsels_, morsel);
        copy.root->reset();
        while (true) {
          if (cancelled_.load(std::memory_order_relaxed) || (interrupt_ && interrupt_->stop_requested())) {
            outcome.error = OperatorError::execution("Interrupted");
            break;
          }
          OperatorResult next = copy.root->next();
          if (next.is_end()) break;
          if (next.is_error()) {
            outcome.error = next.take_error();
            break;
          }
          fold_(c, next.take_chunk(), outcome.partial);
        }
      }
    } catch (...) {
      // Handed to the calling thread in morsel order, where it would have been thrown.
      outcome.exception = std::current_exception();
    }
    return outcome;
  }

  void work(size_t copy) {
    std::unique_lock lock(mu_);
    while (true) {
      changed_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
        return stopping_ || next_claim_ >= task_count_ || can_claim();
      });
      if (!can_claim()) return;  // stopping, or every task is claimed
      const size_t task = next_claim_++;
      lock.unlock();
      Outcome outcome = run(copy, task);
      lock.lock();
      ready_.emplace(task, std::move(outcome));
      changed_.notify_all();
    }
  }

  // Declared before the copies, whose operators point to it, so it outlives them.
  std::unique_ptr<Interrupt> helper_stop_;
  std::vector<PipelineCopy> copies_;
  Interrupt* interrupt_;
  std::shared_ptr<const ScanMorsels> morsels_;
  size_t task_count_ = 0;  // morsels / batch_, rounded up
  size_t window_;  // tasks claimed ahead of the one being handed out
  size_t batch_;   // morsels per task
  Make make_;
  Fold fold_;

  std::mutex mu_;
  std::condition_variable changed_;
  absl::flat_hash_map<size_t, Outcome> ready_ ABSL_GUARDED_BY(mu_);
  size_t next_claim_ ABSL_GUARDED_BY(mu_) = 0;
  size_t next_emit_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::atomic<bool> cancelled_{false};  // read by helpers between chunks, without the lock
  std::vector<std::thread> helpers_;
  bool started_ = false;
};

}  // namespace tessarn
