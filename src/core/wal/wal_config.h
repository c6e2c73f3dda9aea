#pragma once
// How a database's log behaves: when commits reach the disk and how large a log file grows.

#include <cstdint>

namespace tessarn {

enum class SyncPolicy : uint8_t { Batched, Always };

struct WalConfig {
  SyncPolicy sync = SyncPolicy::Batched;
  uint64_t max_delay_ms = 100;
  uint64_t max_records = 1000;
  uint64_t max_log_size = 64ull << 20;
};

// What opening a database on a directory restored.
struct RestoreStats {
  uint64_t snapshot_records = 0;  // records loaded from the snapshot
  uint64_t log_records = 0;       // records replayed from the log (markers included)
};

}  // namespace tessarn
