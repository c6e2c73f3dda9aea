// Sorting 1M rows by an integer key through SortOperator, beside tight hand-written loops over the
// same data in the same run: a std::stable_sort of (key, row) pairs with the rows gathered after,
// and a bare std::stable_sort of the keys alone. Figures are rows per second on one core (the
// operators are single-threaded). Run: build/dev/exec_bench_sort [rows]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "core/exec/operators/sort.h"

namespace {

using namespace tessarn;
using Clock = std::chrono::steady_clock;

// Emits the given key and id arrays as chunks of kChunkCapacity rows, the way a scan fills its
// typed vectors.
class ArraySource : public Operator {
 public:
  ArraySource(const std::vector<int64_t>& keys, const std::vector<uint64_t>& ids) : keys_(keys), ids_(ids) {}
  OperatorResult next() override {
    if (position_ >= keys_.size()) return OperatorResult::end();
    size_t end = std::min(position_ + kChunkCapacity, keys_.size());
    const LogicalType types[] = {LogicalType::int64(), LogicalType::node()};
    DataChunk chunk = DataChunk::with_capacity(types, end - position_);
    for (size_t i = position_; i < end; ++i) {
      chunk.columns[0].push_int64(keys_[i]);
      chunk.columns[1].push_node_id(NodeId(ids_[i]));
    }
    chunk.count = end - position_;
    position_ = end;
    return chunk;
  }
  void reset() override { position_ = 0; }
  const char* name() const override { return "ArraySource"; }

 private:
  const std::vector<int64_t>& keys_;
  const std::vector<uint64_t>& ids_;
  size_t position_ = 0;
};

template <typename F>
double best_seconds(int repeats, F&& f) {
  double best = 1e100;
  for (int r = 0; r < repeats; ++r) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void report(const char* what, size_t rows, double seconds) {
  std::printf("%-44s %8.1f ms   %7.2f M rows/s\n", what, seconds * 1e3, rows / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const int repeats = 5;
  std::mt19937_64 rng(42);
  std::vector<int64_t> keys(n);
  std::vector<uint64_t> ids(n);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = static_cast<int64_t>(rng() % (n * 4));  // some ties, as real data has
    ids[i] = i;
  }
  volatile uint64_t sink = 0;
  std::printf("sort %zu rows by an Int64 key (columns: key Int64, row NodeId); best of %d\n", n, repeats);

  double source_only = best_seconds(repeats, [&] {
    ArraySource source(keys, ids);
    for (OperatorResult r = source.next(); r.has_chunk(); r = source.next()) sink = sink + r.chunk().count;
  });
  report("input chunks alone (not sorted)", n, source_only);

  double operator_time = best_seconds(repeats, [&] {
    const SortKey sort_keys[] = {{0, false, true}};
    SortOperator sort(std::make_unique<ArraySource>(keys, ids), {sort_keys[0]}, {LogicalType::int64(), LogicalType::node()});
    uint64_t check = 0;
    int64_t previous = INT64_MIN;
    for (OperatorResult r = sort.next(); r.has_chunk(); r = sort.next()) {
      auto out = r.chunk().columns[0].ints();
      if (out.front() < previous) std::abort();  // not sorted: the figures would mean nothing
      previous = out.back();
      check += r.chunk().count;
    }
    if (check != n) std::abort();
    sink = sink + check;
  });
  report("SortOperator (input, sort, output chunks)", n, operator_time);

  // The tight loop: the same input and output work done by hand, with no operator machinery.
  double tight = best_seconds(repeats, [&] {
    struct Entry {
      int64_t key;
      uint32_t row;
    };
    std::vector<Entry> entries(n);
    for (size_t i = 0; i < n; ++i) entries[i] = {keys[i], static_cast<uint32_t>(i)};
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<int64_t> out_keys(n);
    std::vector<uint64_t> out_ids(n);
    for (size_t i = 0; i < n; ++i) {
      out_keys[i] = entries[i].key;
      out_ids[i] = ids[entries[i].row];
    }
    sink = sink + out_keys[n / 2] + out_ids[n / 2];
  });
  report("tight loop: stable_sort (key,row) + gather", n, tight);

  double bare = best_seconds(repeats, [&] {
    std::vector<int64_t> copy = keys;
    std::stable_sort(copy.begin(), copy.end());
    sink = sink + copy[n / 2];
  });
  report("bare std::stable_sort of the keys", n, bare);

  std::printf("operator / tight loop: %.2fx   (operator minus input chunks: %.2fx)\n", operator_time / tight,
              (operator_time - source_only) / tight);
  return 0;
}
