// Python.h comes first in every file of the module: its feature macros change the layout of
// standard types (std::condition_variable here), and the pool is shared with files that include it.
#include <Python.h>

#include "python/worker_pool.h"

#include <algorithm>
#include <utility>

namespace tessarn::python {

namespace {

// The pools alive in the process, so that they can be drained before the interpreter finalizes:
// a worker that takes the interpreter lock after finalization began would be ended on the spot.
std::mutex& live_pools_mutex() {
  static std::mutex* mu = new std::mutex;  // never destroyed: pools may outlive static destruction
  return *mu;
}
std::vector<WorkerPool*>& live_pools() {
  static std::vector<WorkerPool*>* pools = new std::vector<WorkerPool*>;
  return *pools;
}

}  // namespace

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(std::max<size_t>(max_threads, 1)) {
  std::lock_guard lock(live_pools_mutex());
  live_pools().push_back(this);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(live_pools_mutex());
    std::erase(live_pools(), this);
  }
  shutdown();
}

void shutdown_all_worker_pools() {
  // Holding the registry lock across the shutdowns keeps every pool alive meanwhile (a destructor
  // waits for it); tasks never touch the registry.
  std::lock_guard lock(live_pools_mutex());
  for (WorkerPool* pool : live_pools()) pool->shutdown();
}

bool WorkerPool::submit(Task task) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  if (idle_ == 0 && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });  // std::system_error when no thread can start
  } else {
    wake_.notify_one();
  }
  return true;
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Queued tasks run even while stopping: each owes its caller an outcome.
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
  }
}

void WorkerPool::shutdown() {
  std::lock_guard serial(shutdown_mu_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  std::lock_guard lock(mu_);
  stopping_ = false;
}

size_t default_worker_count() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace tessarn::python
