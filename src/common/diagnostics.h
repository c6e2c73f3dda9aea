#pragma once
// Diagnostic events of the engine (a log record that could not be written, an error while closing
// during destruction). The engine only reports them; the embedding layer decides where they go
// (the Python module routes them to the "tessarn" logger). Without a sink they go to stderr.

#include <string_view>

namespace tessarn {

enum class LogLevel { Debug, Info, Warning, Error };

using LogSink = void (*)(LogLevel level, std::string_view message);

// Installs the process-wide sink; nullptr restores stderr.
void set_log_sink(LogSink sink);
void log_event(LogLevel level, std::string_view message);
// The default destination, for sinks that cannot deliver (e.g. during interpreter shutdown).
void log_to_stderr(LogLevel level, std::string_view message);

}  // namespace tessarn
