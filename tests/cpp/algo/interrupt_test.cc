// Interrupted algorithms and failing workers end with an Error instead of running on or
// terminating the process.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "algo/centrality.h"
#include "algo/community.h"
#include "algo/components.h"
#include "algo/flow.h"
#include "algo/parallel.h"
#include "algo/shortest_paths.h"
#include "algo/snapshot_builder.h"
#include "algo/structure.h"
#include "algo/traversal.h"
#include "test_graphs.h"

namespace tessarn::algo {
namespace {

// True only for a failed status carrying a transaction error of kind Aborted, so a worker failure
// or any other error does not count as an interrupt.
bool is_interrupted(const Status& s) {
  return !s.ok() && s.error().transaction_error() != nullptr &&
         s.error().transaction_error()->kind == TransactionError::Kind::Aborted;
}

// Keeps only success or the error of a Result, so every algorithm in the table fits one
// Status-returning signature whatever its result type.
template <typename T>
Status status_of(const Result<T>& r) {
  if (r.ok()) return Status();
  return r.error();
}

// Large enough that every search passes its polling points (they come every few thousand steps).
const GraphSnapshot& big_graph() {
  // A function-local static, built on first use and then shared by every test here, so the
  // 6000-node, 30000-edge graph is generated only once.
  static const GraphSnapshot g = testing::random_graph(11, 6000, 30000);
  return g;
}

// One table entry per algorithm: run binds that call's own arguments, and small sends it to the
// 60-node graph instead of big_graph().
struct Case {
  const char* name;
  std::function<Status(const GraphSnapshot&, Interrupt*)> run;
  bool small = false;  // quadratic in memory: run on a small graph
};

std::vector<Case> cases() {
  // a and b serve as source and target; only the flow cases use b.
  const NodeId a(0), b(1);
  return {
      {"pagerank", [](auto& g, Interrupt* i) { return status_of(pagerank(g, 0.85, 100, 0.0, i)); }},
      {"betweenness", [](auto& g, Interrupt* i) { return status_of(betweenness_centrality(g, true, i)); }},
      {"closeness", [](auto& g, Interrupt* i) { return status_of(closeness_centrality(g, false, i)); }},
      {"label_propagation", [](auto& g, Interrupt* i) { return status_of(label_propagation(g, 100, i)); }},
      {"louvain", [](auto& g, Interrupt* i) { return status_of(louvain(g, 1.0, i)); }},
      {"connected_components", [](auto& g, Interrupt* i) { return status_of(connected_components(g, i)); }},
      {"connected_component_count", [](auto& g, Interrupt* i) { return status_of(connected_component_count(g, i)); }},
      {"strongly_connected", [](auto& g, Interrupt* i) { return status_of(strongly_connected_components(g, i)); }},
      {"topological_sort", [](auto& g, Interrupt* i) { return status_of(topological_sort(g, i)); }},
      {"bfs", [a](auto& g, Interrupt* i) { return status_of(bfs(g, a, i)); }},
      {"bfs_layers", [a](auto& g, Interrupt* i) { return status_of(bfs_layers(g, a, i)); }},
      {"dfs", [a](auto& g, Interrupt* i) { return status_of(dfs(g, a, i)); }},
      {"dfs_all", [](auto& g, Interrupt* i) { return status_of(dfs_all(g, i)); }},
      {"dijkstra", [a](auto& g, Interrupt* i) { return status_of(dijkstra(g, a, i)); }},
      {"dijkstra_path", [a](auto& g, Interrupt* i) { return status_of(dijkstra_path(g, a, NodeId(5999), i)); }},
      {"astar", [a](auto& g, Interrupt* i) { return status_of(astar(g, a, NodeId(5999), {}, i)); }},
      {"bellman_ford", [a](auto& g, Interrupt* i) { return status_of(bellman_ford(g, a, i)); }},
      {"floyd_warshall", [](auto& g, Interrupt* i) { return status_of(floyd_warshall(g, i)); }, true},
      {"max_flow", [a, b](auto& g, Interrupt* i) { return status_of(max_flow(g, a, b, i)); }},
      {"min_cost_max_flow", [a, b](auto& g, Interrupt* i) { return status_of(min_cost_max_flow(g, a, b, {}, i)); }},
      {"kcore", [](auto& g, Interrupt* i) { return status_of(kcore_decomposition(g, i)); }},
      {"articulation_points", [](auto& g, Interrupt* i) { return status_of(articulation_points(g, i)); }},
      {"bridges", [](auto& g, Interrupt* i) { return status_of(bridges(g, i)); }},
  };
}

// Each case runs twice on the same graph: an interrupt requested before the call must end in
// Aborted, and an interrupt never requested must let the call succeed.
TEST(InterruptTest, EveryAlgorithmStopsOnARequestedInterrupt) {
  const GraphSnapshot small = testing::random_graph(5, 60, 300);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const GraphSnapshot& g = c.small ? small : big_graph();
    Interrupt requested;
    // Requested before the call, so the first polling point the algorithm reaches already sees it.
    requested.request();
    EXPECT_TRUE(is_interrupted(c.run(g, &requested)));
    // An interrupt nobody requests changes nothing.
    Interrupt quiet;
    EXPECT_TRUE(c.run(g, &quiet).ok());
  }
}

// A poller that reports a signal: the calling thread's poll() stops the call.
TEST(InterruptTest, APollerThatReportsASignalStopsTheCall) {
  int calls = 0;
  // The poller bumps the counter behind its context pointer and returns true on its first call;
  // expecting exactly one call shows pagerank stops at its first poll, and stop_requested() shows
  // the signal is kept on the Interrupt.
  Interrupt signalled([](void* count) { return ++*static_cast<int*>(count) > 0; }, &calls);
  EXPECT_TRUE(is_interrupted(status_of(pagerank(big_graph(), 0.85, 100, 0.0, &signalled))));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(signalled.stop_requested());
}

TEST(InterruptTest, SnapshotBuildStops) {
  auto store = LpgStore::with_config();
  // Ten nodes with no properties at epoch 0, outside any transaction, so the everything-committed
  // view below sees all ten.
  for (int i = 0; i < 10; ++i) store->create_node_versioned({}, EpochId(0), kNoTransaction);
  Interrupt requested;
  requested.request();
  EXPECT_TRUE(is_interrupted(status_of(build_snapshot(*store, std::nullopt, ReadView::everything_committed(), &requested))));
  SnapshotCache cache;
  // Going through the cache fails the same way as building directly.
  EXPECT_TRUE(is_interrupted(status_of(cache.get(*store, std::nullopt, ReadView::everything_committed(), &requested))));
  // The failed build is not kept: the next caller builds it.
  auto built = cache.get(*store, std::nullopt, ReadView::everything_committed());
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)->node_count(), 10u);
}

// --- Parallel jobs.

struct Thrower {
  const char* name;
  std::function<void()> raise;
  std::string message;
};

TEST(ParallelJobTest, AThrowingWorkerBecomesAnError) {
  // Each entry pairs an exception with its exact rendered message: length_error is reported as out
  // of memory with an extra clause, and a non-standard exception such as an int gets no detail.
  const Thrower throwers[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "Internal error: Out of memory in an algorithm worker"},
      {"length_error", [] { throw std::length_error("vector::reserve"); },
       "Internal error: Out of memory in an algorithm worker: a requested size is too large"},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, "Internal error: Algorithm worker failed: boom"},
      {"int", [] { throw 7; }, "Internal error: Algorithm worker failed"},
  };
  // Item 0 fails on the calling thread, item 5 on a started worker (5 % 4 = worker 1).
  for (const Thrower& t : throwers) {
    for (size_t failing : {size_t{0}, size_t{5}}) {
      // With one worker, 5 % 1 = 0, so item 5 also lands on worker 0.
      for (size_t workers : {size_t{1}, size_t{4}}) {
        SCOPED_TRACE(std::string(t.name) + " at item " + std::to_string(failing) + " with " +
                     std::to_string(workers) + " workers");
        std::atomic<size_t> done{0};
        Status s = parallel_for_strided(1000, workers, [&](size_t, size_t item) {
          if (item == failing) t.raise();
          done.fetch_add(1);
        });
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().render(), t.message);
        // Fewer than 1000 completed items shows the failure cut the rest short.
        EXPECT_LT(done.load(), 1000u);  // the others stopped too
      }
    }
  }
}

TEST(ParallelJobTest, AnInterruptStopsEveryWorker) {
  constexpr size_t kWorkers = 4;
  Interrupt interrupt;
  std::atomic<size_t> started{0};
  Status s = parallel_for_strided(
      100000, kWorkers,
      [&](size_t, size_t) {
        // fetch_add returns the previous count, so the request is made inside the 51st item.
        if (started.fetch_add(1) == 50) interrupt.request();
      },
      &interrupt);
  EXPECT_TRUE(is_interrupted(s));
  // After the request each worker finishes at most the item it is in.
  EXPECT_LE(started.load(), 51 + kWorkers);

  Interrupt requested;
  requested.request();
  started = 0;
  // With the interrupt already requested, no item may start, so started stays 0.
  EXPECT_TRUE(is_interrupted(parallel_for_strided(100, kWorkers, [&](size_t, size_t) { ++started; }, &requested)));
  EXPECT_EQ(started.load(), 0u);
}

TEST(ParallelJobTest, EveryItemRunsOnceWithItsWorker) {
  // 1001 = 3 * 333 + 2, so the last stride is partial: workers 0 and 1 get 334 items each and
  // worker 2 gets 333.
  constexpr size_t kItems = 1001, kWorkers = 3;
  std::vector<std::atomic<int>> seen(kItems);
  Status s = parallel_for_strided(kItems, kWorkers, [&](size_t worker, size_t item) {
    // Strided assignment: worker w runs exactly the items congruent to w modulo the worker count.
    EXPECT_EQ(item % kWorkers, worker);
    seen[item].fetch_add(1);
  });
  EXPECT_TRUE(s.ok());
  // Each count must be exactly 1: no item skipped and none run twice.
  for (size_t i = 0; i < kItems; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
}

}  // namespace
}  // namespace tessarn::algo
