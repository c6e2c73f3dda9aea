// Blocking operators against tight hand-written loops over the same data, in one run:
//   hash join   1M probe x 1M build rows on node ids (every probe row has one partner)
//   hash group  1M rows into 1k groups: count(*) and sum(value)
// Figures are rows per second on one core (the operators are single-threaded), best of a few runs,
// with the heap allocations per 1000 input rows counted while the operator runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numeric>
#include <random>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/exec/operators/aggregate/hash_aggregate.h"
#include "core/exec/operators/hash_join.h"

// Counts every global allocation, then times two blocking operators, hash join and hash aggregate,
// against hand loops built on absl::flat_hash_map over the same generated data. Each measured run
// feeds its operator from VectorSource inputs of prebuilt chunks, opens a Section, drains the
// operator while folding its rows into a checksum, and stops the Section into a Timing. best_of
// keeps the fastest of kRuns runs, and report prints throughput, allocations per 1000 rows and the
// operator/hand ratio, flagging differing checksums.
static std::atomic<uint64_t> g_allocations{0};

// Replacing the global operator new means allocations made inside the operators and the absl maps
// also raise the counter. A zero-size request is rounded up to 1 byte, and failure throws
// std::bad_alloc.
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both the unsized and the sized forms release with std::free, matching the malloc in operator
// new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace tessarn;
using Clock = std::chrono::steady_clock;

constexpr size_t kRows = 1'000'000;
constexpr int kRuns = 3;

// Hands out prebuilt chunks, as a scan would produce them.
class VectorSource : public Operator {
 public:
  explicit VectorSource(std::vector<DataChunk> chunks) : chunks_(std::move(chunks)) {}
  // Each chunk is moved out as it is handed on, so the chunks are given out once, in order, and
  // then end is returned.
  OperatorResult next() override {
    if (position_ == chunks_.size()) return OperatorResult::end();
    return std::move(chunks_[position_++]);
  }
  void reset() override {}  // single use
  const char* name() const override { return "VectorSource"; }

 private:
  std::vector<DataChunk> chunks_;
  size_t position_ = 0;
};

// Cuts ids into consecutive chunks of at most kChunkCapacity rows, with one node column. For
// example, 2.5 capacities' worth of ids gives two full chunks and one half chunk.
std::vector<DataChunk> node_chunks(const std::vector<uint64_t>& ids) {
  std::vector<DataChunk> chunks;
  const LogicalType types[] = {LogicalType::node()};
  for (size_t start = 0; start < ids.size(); start += kChunkCapacity) {
    size_t end = std::min(ids.size(), start + kChunkCapacity);
    DataChunk chunk = DataChunk::with_capacity(types, end - start);
    for (size_t r = start; r < end; ++r) chunk.columns[0].push_node_id(NodeId(ids[r]));
    chunk.count = end - start;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Slices the data the same way into two Int64 columns, key in column 0 and value in column 1,
// which is the layout the group benchmark groups and sums.
std::vector<DataChunk> int_pair_chunks(const std::vector<int64_t>& keys, const std::vector<int64_t>& values) {
  std::vector<DataChunk> chunks;
  const LogicalType types[] = {LogicalType::int64(), LogicalType::int64()};
  for (size_t start = 0; start < keys.size(); start += kChunkCapacity) {
    size_t end = std::min(keys.size(), start + kChunkCapacity);
    DataChunk chunk = DataChunk::with_capacity(types, end - start);
    for (size_t r = start; r < end; ++r) {
      chunk.columns[0].push_int64(keys[r]);
      chunk.columns[1].push_int64(values[r]);
    }
    chunk.count = end - start;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

struct Timing {
  double seconds = 1e30;
  uint64_t allocations = 0;
  uint64_t checksum = 0;
};

template <typename F>
Timing best_of(F&& run) {
  Timing best;
  for (int i = 0; i < kRuns; ++i) {
    Timing t;
    t.checksum = run(t);  // run() times its own measured section into t.seconds / t.allocations
    // The whole Timing of the fastest run is kept, so the allocations and checksum that get
    // reported come from that same run.
    if (t.seconds < best.seconds) best = t;
  }
  return best;
}

// Takes the time and the allocation count at construction, and stop stores the differences. Only
// the work after construction is measured, so building the operator and its input chunks
// beforehand stays out of the figures.
struct Section {
  Clock::time_point start = Clock::now();
  uint64_t allocations = g_allocations.load(std::memory_order_relaxed);
  void stop(Timing& t) const {
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    t.allocations = g_allocations.load(std::memory_order_relaxed) - allocations;
  }
};

// For example, 2,000,000 rows in 0.1 s print 20.00 M rows/s. A ratio above 1 means the operator
// was slower than the hand loop.
void report(const char* name, size_t rows, const Timing& op, const Timing& hand) {
  std::printf("%-34s operator %7.2f M rows/s (%6.1f ms, %5.2f allocs/1k rows)   hand loop %7.2f M rows/s (%6.1f ms)"
              "   ratio %.2fx%s\n",
              name, rows / op.seconds / 1e6, op.seconds * 1e3, 1000.0 * op.allocations / rows,
              rows / hand.seconds / 1e6, hand.seconds * 1e3, op.seconds / hand.seconds,
              op.checksum == hand.checksum ? "" : "   CHECKSUM MISMATCH");
}

void bench_join() {
  // With fixed seeds every run sees the same data. build is a shuffled permutation of 0..kRows-1,
  // so every probe id, drawn from [0, kRows), finds exactly one build row, and the join yields
  // kRows rows.
  std::mt19937_64 rng(42);
  std::vector<uint64_t> build(kRows), probe(kRows);
  std::iota(build.begin(), build.end(), 0);
  std::shuffle(build.begin(), build.end(), rng);
  for (auto& id : probe) id = rng() % kRows;

  Timing op = best_of([&](Timing& t) {
    auto join = std::make_unique<HashJoinOperator>(
        std::make_unique<VectorSource>(node_chunks(probe)), std::make_unique<VectorSource>(node_chunks(build)),
        std::vector<size_t>{0}, std::vector<size_t>{0}, JoinType::Inner,
        std::vector<LogicalType>{LogicalType::node(), LogicalType::node()});
    uint64_t sum = 0;
    Section s;
    for (;;) {
      OperatorResult r = join->next();
      if (!r.has_chunk()) break;
      const DataChunk& chunk = r.chunk();
      // The shift makes the sum depend on which column holds which id. The hand loop folds its
      // rows with the same formula.
      for (size_t i = 0; i < chunk.count; ++i) sum += chunk.columns[0].ids()[i] ^ (chunk.columns[1].ids()[i] << 1);
    }
    s.stop(t);
    return sum;
  });

  Timing hand = best_of([&](Timing& t) {
    std::vector<uint64_t> out_probe(kRows), out_build(kRows);
    // The Section opens before the index is built, so the hand figure also pays for the build
    // phase.
    Section s;
    absl::flat_hash_map<uint64_t, uint32_t> index;
    for (size_t r = 0; r < build.size(); ++r) index.try_emplace(build[r], static_cast<uint32_t>(r));
    size_t n = 0;
    for (uint64_t id : probe) {
      auto it = index.find(id);
      if (it == index.end()) continue;
      out_probe[n] = id;
      out_build[n] = build[it->second];
      ++n;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += out_probe[i] ^ (out_build[i] << 1);
    s.stop(t);
    return sum;
  });
  // The work counted is both inputs, 2 x kRows rows.
  report("hash join 1M x 1M node ids", 2 * kRows, op, hand);
}

void bench_group() {
  std::mt19937_64 rng(7);
  std::vector<int64_t> keys(kRows), values(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    // Keys are 1000 possible residues times 7919, so there are at most 1000 groups and their keys
    // are spread out.
    keys[i] = static_cast<int64_t>(rng() % 1000) * 7919;
    values[i] = static_cast<int64_t>(rng() % 1000);
  }
  // Operator and hand loop feed their groups through the same formula. The sum does not depend on
  // order, so a different group output order still gives matching checksums.
  auto checksum = [](auto&& each_group) {
    uint64_t sum = 0;
    each_group([&](int64_t key, int64_t count, int64_t total) {
      sum += static_cast<uint64_t>(key) * 31 + static_cast<uint64_t>(count) * 17 + static_cast<uint64_t>(total);
    });
    return sum;
  };

  Timing op = best_of([&](Timing& t) {
    // Groups on column 0. Count has no argument and counts rows, and Sum reads column 1. The three
    // Int64 output types match the key, count and sum columns read below.
    HashAggregateOperator agg(std::make_unique<VectorSource>(int_pair_chunks(keys, values)), {0},
                              {AggregateExpr{AggregateFunction::Count, std::nullopt, false, std::nullopt},
                               AggregateExpr{AggregateFunction::Sum, 1, false, std::nullopt}},
                              {LogicalType::int64(), LogicalType::int64(), LogicalType::int64()});
    Section s;
    uint64_t sum = checksum([&](auto&& visit) {
      for (;;) {
        OperatorResult r = agg.next();
        if (!r.has_chunk()) break;
        const DataChunk& chunk = r.chunk();
        for (size_t i = 0; i < chunk.count; ++i)
          visit(chunk.columns[0].ints()[i], chunk.columns[1].ints()[i], chunk.columns[2].ints()[i]);
      }
    });
    s.stop(t);
    return sum;
  });

  Timing hand = best_of([&](Timing& t) {
    Section s;
    absl::flat_hash_map<int64_t, uint32_t> groups;
    std::vector<int64_t> group_keys, counts, sums;
    for (size_t i = 0; i < kRows; ++i) {
      // A key seen for the first time gets the next dense index, and the three parallel vectors
      // each grow by one slot for it.
      auto [it, inserted] = groups.try_emplace(keys[i], static_cast<uint32_t>(group_keys.size()));
      if (inserted) {
        group_keys.push_back(keys[i]);
        counts.push_back(0);
        sums.push_back(0);
      }
      ++counts[it->second];
      sums[it->second] += values[i];
    }
    uint64_t sum = checksum([&](auto&& visit) {
      for (size_t g = 0; g < group_keys.size(); ++g) visit(group_keys[g], counts[g], sums[g]);
    });
    s.stop(t);
    return sum;
  });
  report("group 1M rows into 1k groups", kRows, op, hand);
}

}  // namespace

int main() {
  bench_join();
  bench_group();
  return 0;
}
