#pragma once

// The hardware layer's log front-end: a per-source-file level filter in front of spdlog's
// default logger.
//
// Library code logs in two steps, so that a message nobody wants is never formatted:
//
//     if (logging::shouldLog(3, __FILE__))
//         logging::logMessage(3, __FILE__, fmt::format("...", args));
//
// Levels are spdlog's numbers: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 critical, 6 off.
// The front-end starts switched off; until setLoggingEnabled(true) nothing is logged.

#include <string>
#include <string_view>

namespace corvel::hal::logging {

// True when a message of `level` from the source file `file` (a path with '/' or '\'
// separators, never null) is to be logged. The threshold is, in this order: the file level
// set for the path's base name, the first pattern level whose pattern occurs anywhere in the
// path, or the default level.
bool shouldLog(int level, const char* file);

// Logs an already formatted message at `level` through spdlog's default logger, without
// consulting the filter (callers ask shouldLog first). `file` may be null.
void logMessage(int level, const char* file, std::string_view message);

// The source path of the message that this thread is logging right now; "" at all other times.
const char* currentLogSource() noexcept;

// Switches. The tables and the default level change under the filter's lock; the two flags are
// atomic and read without it.
void setLoggingEnabled(bool enabled) noexcept;
// While shut down (for example during process teardown) nothing is logged, even when enabled.
void setLoggingShutDown(bool shutDown) noexcept;
void setDefaultLogLevel(int level);
// `baseName` is a file's last path component with its extension, e.g. "Analog.cpp".
void setFileLogLevel(const std::string& baseName, int level);
void clearFileLogLevel(const std::string& baseName);
// Patterns are consulted in the order they were added; the first one found in the path wins.
void addPatternLogLevel(const std::string& pattern, int level);
void clearPatternLogLevels();

}  // namespace corvel::hal::logging
