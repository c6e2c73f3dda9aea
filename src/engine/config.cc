/*
 * Builds the two standard configurations and derives the memory budget and spill directory from
 * whichever optional fields are absent.
 */
#include "engine/config.h"

namespace tessarn {

Config Config::in_memory() { return Config{}; }

Config Config::persistent(std::filesystem::path directory) {
  Config config;
  config.path = std::move(directory);
  config.wal_enabled = true;
  return config;
}

BufferManagerConfig Config::buffer_manager_config() const {
  BufferManagerConfig out;
  out.budget = memory_limit ? *memory_limit
                            : BufferManagerConfig::default_budget(BufferManagerConfig::detect_system_memory());
  // An explicit spill directory wins over the database path, even for an in-memory configuration.
  if (spill_path) {
    out.spill_path = *spill_path;
  } else if (path) {
    out.spill_path = *path / "spill";
  }
  return out;
}

}  // namespace tessarn
