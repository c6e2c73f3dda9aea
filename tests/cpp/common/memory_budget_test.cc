/*
 * These tests check how total memory is read from meminfo-style text and files, and how the
 * derived budget and `BufferManager` limits follow from it. `parse_meminfo` turns a `MemTotal`
 * figure in kB into bytes and falls back to `kDefaultSystemMemory` when no line parses.
 * `default_budget` takes a share of that total. `BufferManager::create` derives its soft, evict
 * and hard limits from `config.budget`.
 */
#include "common/memory_budget.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tessarn {
namespace {

// Each kB figure is multiplied by 1024, so 1000 kB gives 1024000. Key order and CRLF endings don't
// matter. Lines whose value fails to parse are skipped, so the third case reaches `+7` and yields
// 7 * 1024 = 7168. Trailing junk, a sign, overflow, a missing space before the number or an empty
// text all fall back to the default.
TEST(MemoryBudgetTest, ParsesMeminfo) {
  struct Case {
    std::string text;
    uint64_t bytes;
  } cases[] = {
      {"MemTotal:        1000 kB\nMemFree: 5 kB\n", 1024000},
      {"MemFree:  5 kB\r\nMemTotal:  2 kB\r\n", 2048},
      {"MemTotal:\nMemTotal: abc kB\nMemTotal: +7 kB\n", 7168},  // unparseable lines are skipped
      {"MemTotal: 12x kB\n", kDefaultSystemMemory},
      {"MemTotal: -5 kB\n", kDefaultSystemMemory},
      {"MemTotal: 99999999999999999999 kB\n", kDefaultSystemMemory},  // beyond 64 bits
      {"MemTotal:8 kB\n", kDefaultSystemMemory},                       // second field is the unit
      {"MemTotal", kDefaultSystemMemory},
      {"", kDefaultSystemMemory},
  };
  for (const auto& c : cases) EXPECT_EQ(BufferManagerConfig::parse_meminfo(c.text), c.bytes) << c.text;
  // The budget is three quarters of the total: 1024000 * 3 / 4 = 768000. The second expectation
  // follows the same ratio.
  EXPECT_EQ(BufferManagerConfig::default_budget(1024000), 768000u);
  EXPECT_EQ(BufferManagerConfig::default_budget(kDefaultSystemMemory), 805306368u);
}

TEST(MemoryBudgetTest, ReadsFiles) {
  auto path = std::filesystem::temp_directory_path() / "tessarn_meminfo_test";
  {
    std::ofstream out(path);
    out << "MemTotal:       16384 kB\n";
  }
  // A file holding 16384 kB reads as 16384 * 1024 bytes. Once the file is removed, the read fails
  // and the default is returned instead of an error.
  EXPECT_EQ(BufferManagerConfig::detect_system_memory(path), 16384u * 1024);
  std::filesystem::remove(path);
  EXPECT_EQ(BufferManagerConfig::detect_system_memory(path), kDefaultSystemMemory);
  // With no path, the machine's own figure is read. Its value is unknown, so only a positive
  // result is checked.
  EXPECT_GT(BufferManagerConfig::detect_system_memory(), 0u);
}

// The limits are 70%, 85% and 95% of the budget, rounded down: a budget of 1 gives 0 for all
// three. A zero budget still yields a manager that is not shut down.
TEST(MemoryBudgetTest, Thresholds) {
  struct Case {
    uint64_t budget, soft, evict, hard;
  } cases[] = {{1000, 700, 850, 950}, {1, 0, 0, 0}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    BufferManagerConfig config;
    config.budget = c.budget;
    auto manager = BufferManager::create(config);
    EXPECT_EQ(manager->soft_limit(), c.soft);
    EXPECT_EQ(manager->evict_threshold(), c.evict);
    EXPECT_EQ(manager->hard_limit(), c.hard);
    EXPECT_FALSE(manager->is_shutdown());
  }
}

}  // namespace
}  // namespace tessarn
