#pragma once
// Runs independent per-source work on several threads with a fixed assignment: worker t of T
// takes items t, t + T, t + 2T, ... so each worker's share, and any per-worker sums, are the same
// on every run with the same T.
//
// A job ends early, with an Error, when its interrupt asks it to stop or when the work throws on
// any thread (std::bad_alloc most likely): the other workers stop at their next check, every
// thread is joined, and the caller gets the error instead of a terminated process. Worker 0 runs
// on the calling thread and polls the interrupt (signals included); the others read its flag.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"

namespace tessarn::algo {

// Number of workers for `items` items of roughly `work_per_item` steps each: one for small jobs
// (starting threads costs more than it saves), else the hardware's thread count.
inline size_t worker_count(size_t items, size_t work_per_item) {
  constexpr size_t kMinWorkPerThread = 1 << 20;
  // Each worker holds O(n) scratch arrays, so the count is capped.
  constexpr size_t kMaxWorkers = 16;
  size_t hardware = std::min<size_t>(std::thread::hardware_concurrency(), kMaxWorkers);
  if (hardware < 2 || items < 2 || items * work_per_item < 2 * kMinWorkPerThread) return 1;
  return hardware < items ? hardware : items;
}

// The error a job reports for an exception thrown by its work.
inline Error worker_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return Error::internal("Out of memory in an algorithm worker");
  } catch (const std::length_error&) {
    return Error::internal("Out of memory in an algorithm worker: a requested size is too large");
  } catch (const std::exception& e) {
    return Error::internal(std::string("Algorithm worker failed: ") + e.what());
  } catch (...) {
    return Error::internal("Algorithm worker failed");
  }
}

// One parallel job. The work may call stopping(worker) at points where it can give up (inside a
// long item); an item is never started once the job is stopping.
class ParallelJob {
 public:
  ParallelJob(size_t workers, Interrupt* interrupt) : workers_(std::max<size_t>(workers, 1)), interrupt_(interrupt) {}
  ParallelJob(const ParallelJob&) = delete;
  ParallelJob& operator=(const ParallelJob&) = delete;

  size_t workers() const { return workers_; }

  // True once the job must stop. Only worker 0 (the calling thread) polls the interrupt.
  bool stopping(size_t worker) {
    if (stop_.load(std::memory_order_relaxed)) return true;
    if (interrupt_ == nullptr) return false;
    if (worker == 0 ? interrupt_->poll() : interrupt_->stop_requested()) stop_.store(true, std::memory_order_relaxed);
    return stop_.load(std::memory_order_relaxed);
  }

  // Calls fn(worker, item) for every item in [0, items). Returns interrupted() or the first
  // worker's failure when the job stopped early; the work's results are then incomplete.
  template <typename Fn>
  Status run_strided(size_t items, Fn&& fn) {
    auto share = [&](size_t worker) noexcept {
      try {
        for (size_t i = worker; i < items; i += workers_) {
          if (stopping(worker)) return;
          fn(worker, i);
        }
      } catch (...) {
        fail(std::current_exception());
      }
    };
    std::atomic<size_t> finished{0};
    std::vector<std::thread> threads;
    std::vector<size_t> on_caller{0};  // shares the calling thread runs: its own, and any that
                                       // could not get a thread of their own
    try {
      threads.reserve(workers_ - 1);
    } catch (...) {
      // Without room for the handles every share runs here.
    }
    for (size_t t = 1; t < workers_; ++t) {
      try {
        threads.emplace_back([&, t] {
          share(t);
          finished.fetch_add(1, std::memory_order_release);
        });
      } catch (...) {
        on_caller.push_back(t);
      }
    }
    for (size_t worker : on_caller) share(worker);
    // The calling thread keeps polling while the others finish, so a signal still stops them.
    while (finished.load(std::memory_order_acquire) < threads.size()) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      stopping(0);
    }
    for (std::thread& t : threads) t.join();
    std::lock_guard lock(failure_mu_);
    if (failure_) return worker_failure(failure_);
    if (stop_.load(std::memory_order_relaxed)) return interrupted();
    return Status();
  }

 private:
  void fail(std::exception_ptr failure) {
    {
      std::lock_guard lock(failure_mu_);
      if (!failure_) failure_ = std::move(failure);
    }
    stop_.store(true, std::memory_order_relaxed);
  }

  const size_t workers_;
  Interrupt* const interrupt_;
  std::atomic<bool> stop_{false};
  std::mutex failure_mu_;
  std::exception_ptr failure_;  // guarded by failure_mu_
};

// Calls fn(worker, item) for every item in [0, items), worker in [0, workers), as ParallelJob does.
template <typename Fn>
Status parallel_for_strided(size_t items, size_t workers, Fn&& fn, Interrupt* interrupt = nullptr) {
  ParallelJob job(workers, interrupt);
  return job.run_strided(items, std::forward<Fn>(fn));
}

}  // namespace tessarn::algo
