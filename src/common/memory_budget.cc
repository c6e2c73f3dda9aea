/*
 * Sizes the buffer manager's memory budget from the MemTotal line of a meminfo-format file,
 * falling back to kDefaultSystemMemory when the file cannot be read or has no parsable line, and
 * keeps a lock-protected list of memory consumers. The soft, eviction and hard limits are fixed
 * fractions of the budget computed once at construction.
 */
#include "common/memory_budget.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tessarn {
namespace {

// An optional '+', then decimal digits only, within 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view field) {
  // from_chars accepts no sign, so a leading '+' is removed by hand; leftover characters or a
  // value beyond 64 bits give nothing.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  if (ec != std::errc() || ptr != field.data() + field.size()) return std::nullopt;
  return n;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The second whitespace-separated field of `line`, if any.
std::optional<std::string_view> second_field(std::string_view line) {
  size_t i = 0;
  for (int field = 0;; ++field) {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i == line.size()) return std::nullopt;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (field == 1) return line.substr(start, i - start);
  }
}

uint64_t fraction_of(uint64_t budget, double fraction) {
  // Truncates toward zero: a 16 GiB total at 0.75 gives a 12 GiB default budget.
  return static_cast<uint64_t>(static_cast<double>(budget) * fraction);
}

}  // namespace

uint64_t BufferManagerConfig::parse_meminfo(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a line starting with the nine bytes of the key counts; for 'MemTotal:  16318144 kB' the
    // second field gives 16318144 KiB, returned as 16709779456 bytes.
    if (line.size() <= 8 || line.substr(0, 9) != "MemTotal:") continue;
    auto field = second_field(line);
    if (!field) continue;
    if (auto kib = parse_unsigned(*field)) return *kib * 1024;
  }
  return kDefaultSystemMemory;
}

uint64_t BufferManagerConfig::detect_system_memory(const std::filesystem::path& meminfo) {
  std::ifstream in(meminfo, std::ios::binary);
  if (!in) return kDefaultSystemMemory;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return kDefaultSystemMemory;
  return parse_meminfo(buffer.str());
}

uint64_t BufferManagerConfig::default_budget(uint64_t system_memory) {
  return fraction_of(system_memory, 0.75);
}

std::shared_ptr<BufferManager> BufferManager::create(BufferManagerConfig config) {
  return std::shared_ptr<BufferManager>(new BufferManager(std::move(config)));
}

BufferManager::BufferManager(BufferManagerConfig config)
    : config_(std::move(config)),
      soft_limit_(fraction_of(config_.budget, config_.soft_limit_fraction)),
      evict_threshold_(fraction_of(config_.budget, config_.evict_fraction)),
      hard_limit_(fraction_of(config_.budget, config_.hard_limit_fraction)) {}

BufferManager::~BufferManager() {
  // Marks shutdown before dropping the consumers, under the same exclusive lock that registration
  // takes.
  shutdown_.store(true);
  std::unique_lock lock(consumers_mutex_);
  consumers_.clear();
}

void BufferManager::register_consumer(std::shared_ptr<MemoryConsumer> consumer) {
  std::unique_lock lock(consumers_mutex_);
  consumers_.push_back(std::move(consumer));
}

size_t BufferManager::consumer_count() const {
  std::shared_lock lock(consumers_mutex_);
  return consumers_.size();
}

}  // namespace tessarn
