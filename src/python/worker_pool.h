#pragma once
// The threads that run a database's asynchronous queries. Owned by one Python TessarnDB: started
// on the first task, drained and joined when the database closes or is destroyed, and able to
// start again afterwards. Knows nothing of Python; a task that must touch Python objects takes the
// interpreter lock itself.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"

namespace tessarn::python {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  explicit WorkerPool(size_t max_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task, starting a thread when none is idle and the limit allows. False while the
  // pool shuts down. A task must not throw (what escapes is dropped, so the thread lives on).
  bool submit(Task task);
  // Runs every queued task, then joins the threads; submits meanwhile are refused. Call it without
  // the interpreter lock: tasks take it to deliver their outcome. Tasks must not call it (their
  // own thread could not be joined; it is detached as a last resort).
  void shutdown();

 private:
  void work();

  const size_t max_threads_;
  std::mutex shutdown_mu_;  // one shutdown at a time
  std::mutex mu_ ABSL_ACQUIRED_AFTER(shutdown_mu_);
  std::condition_variable wake_;
  std::deque<Task> queue_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);
  size_t idle_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
};

// Drains and joins every pool of the process (at interpreter exit, before finalization). Call it
// without the interpreter lock.
void shutdown_all_worker_pools();

// The pool size for a database: the machine's cores, at least 2 (a long query must not hold back
// every other) and at most 8.
size_t default_worker_count();

}  // namespace tessarn::python
