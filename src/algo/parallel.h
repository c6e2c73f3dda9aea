#pragma once
// Runs independent per-source work on several threads with a fixed assignment: worker t of T
// takes items t, t + T, t + 2T, ... so each worker's share, and any per-worker sums, are the same
// on every run with the same T.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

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

// Calls fn(worker, item) for every item in [0, items), worker in [0, workers).
template <typename Fn>
void parallel_for_strided(size_t items, size_t workers, Fn&& fn) {
  if (workers <= 1) {
    for (size_t i = 0; i < items; ++i) fn(size_t{0}, i);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  auto run = [&](size_t worker) {
    for (size_t i = worker; i < items; i += workers) fn(worker, i);
  };
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(run, t);
  run(0);
  for (auto& t : threads) t.join();
}

}  // namespace tessarn::algo
