/*
 * Checks that log_event passes level and message to the sink set by set_log_sink, here appending
 * to g_events. After set_log_sink(nullptr), events no longer reach the sink, so exactly two are
 * recorded.
 */
#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarn {
namespace {

std::vector<std::pair<LogLevel, std::string>> g_events;

TEST(DiagnosticsTest, EventsReachTheInstalledSink) {
  set_log_sink([](LogLevel level, std::string_view message) { g_events.emplace_back(level, std::string(message)); });
  log_event(LogLevel::Warning, "Failed to log CreateNode to WAL: disk full");
  log_event(LogLevel::Error, "Error closing database: boom");
  set_log_sink(nullptr);
  log_event(LogLevel::Error, "to stderr, not the sink");
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].first, LogLevel::Warning);
  EXPECT_EQ(g_events[1].second, "Error closing database: boom");
}

}  // namespace
}  // namespace tessarn
