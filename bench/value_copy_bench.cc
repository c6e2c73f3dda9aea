// Copying a String or List value must not allocate: counts global allocations around a loop of
// copies and reports the cost of a copy and of an equality test.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/value.h"

static std::atomic<uint64_t> g_allocations{0};

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using tessarn::Value;
using Clock = std::chrono::steady_clock;

template <typename F>
double ns_per_op(int iterations, F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

void report(const char* name, const Value& v) {
  constexpr int kIterations = 10'000'000;
  std::vector<Value> slots(16);
  uint64_t before = g_allocations.load();
  double copy_ns = ns_per_op(kIterations, [&](int i) { slots[i & 15] = v; });
  uint64_t allocations = g_allocations.load() - before;
  Value other = v;  // shares the payload; equality still walks it (no identity shortcut for lists)
  Value fresh = v.kind() == tessarn::ValueKind::List ? Value::list(v.as_list()) : Value::string(v.as_string());
  volatile bool sink = false;
  double eq_ns = ns_per_op(kIterations, [&](int) { sink = sink ^ (fresh == other); });
  std::printf("%-22s copy %6.2f ns   equality %7.2f ns   allocations during %d copies: %llu\n", name, copy_ns,
              eq_ns, kIterations, static_cast<unsigned long long>(allocations));
}

}  // namespace

int main() {
  report("String (32 bytes)", Value::string("a string of exactly 32 bytes....."));
  std::vector<Value> items;
  for (int i = 0; i < 16; ++i) items.push_back(Value::integer(i));
  report("List (16 x Int64)", Value::list(std::move(items)));
  return 0;
}
