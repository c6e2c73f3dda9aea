#pragma once
// The database's memory budget: the byte budget, three pressure thresholds derived from it once at
// creation, an optional spill directory (never created here) and a registry of memory consumers.
// One per database, shared by pointer for the database's lifetime.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessarn {

inline constexpr uint64_t kDefaultSystemMemory = 1073741824;  // 1 GiB, when meminfo says nothing

struct BufferManagerConfig {
  uint64_t budget = 0;
  double soft_limit_fraction = 0.7;
  double evict_fraction = 0.85;
  double hard_limit_fraction = 0.95;
  std::optional<std::filesystem::path> spill_path;

  // Physical memory from "/proc/meminfo"; kDefaultSystemMemory when unreadable or without a total.
  static uint64_t detect_system_memory(const std::filesystem::path& meminfo = "/proc/meminfo");
  // The same parse over text already read.
  static uint64_t parse_meminfo(std::string_view text);
  // The database's choice: an explicit limit, else 0.75 of physical memory.
  static uint64_t default_budget(uint64_t system_memory);
};

// A component whose memory the manager may account for; no engine component registers yet.
class MemoryConsumer {
 public:
  virtual ~MemoryConsumer() = default;
};

class BufferManager {
 public:
  static std::shared_ptr<BufferManager> create(BufferManagerConfig config);
  ~BufferManager();

  const BufferManagerConfig& config() const { return config_; }
  uint64_t soft_limit() const { return soft_limit_; }
  uint64_t evict_threshold() const { return evict_threshold_; }
  uint64_t hard_limit() const { return hard_limit_; }
  uint64_t used_bytes() const { return used_.load(std::memory_order_relaxed); }
  bool is_shutdown() const { return shutdown_.load(); }

  void register_consumer(std::shared_ptr<MemoryConsumer> consumer);
  size_t consumer_count() const;

 private:
  explicit BufferManager(BufferManagerConfig config);

  BufferManagerConfig config_;
  uint64_t soft_limit_;
  uint64_t evict_threshold_;
  uint64_t hard_limit_;
  std::atomic<uint64_t> used_{0};
  std::atomic<bool> shutdown_{false};
  mutable std::shared_mutex consumers_mutex_;
  std::vector<std::shared_ptr<MemoryConsumer>> consumers_;
};

}  // namespace tessarn
