/*
 * Keeps one process-wide sink in an atomic pointer, read afresh per event, so a sink set from any
 * thread governs later events.
 */
#include "common/diagnostics.h"

#include <atomic>
#include <cstdio>

namespace tessarn {
namespace {

std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void set_log_sink(LogSink sink) { g_sink.store(sink); }

void log_event(LogLevel level, std::string_view message) {
  if (LogSink sink = g_sink.load()) {
    sink(level, message);
  } else {
    log_to_stderr(level, message);
  }
}

void log_to_stderr(LogLevel level, std::string_view message) {
  if (level < LogLevel::Warning) return;  // routine events only where a logger can filter them
  // Indexed by the level's value, so its order must follow LogLevel.
  static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
  std::fprintf(stderr, "tessarn %s: %.*s\n", kNames[static_cast<int>(level)],
               static_cast<int>(message.size()), message.data());
}

}  // namespace tessarn
