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
  std::fprintf(stderr, "tessarn %s: %.*s\n", level == LogLevel::Error ? "ERROR" : "WARNING",
               static_cast<int>(message.size()), message.data());
}

}  // namespace tessarn
