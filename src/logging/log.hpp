#pragma once
// The process-wide log: every record goes, as one line, to standard output and
// to the size-limited log file.

#include "core/result.hpp"

#include <memory>
#include <string_view>

namespace quillmeadow::logging {

enum class Level { error = 1, warn, info, debug, trace };

inline constexpr std::string_view kTarget = "quillmeadow_desktop_lib";

class Logger;

// Writes one record; a no-op before a logger is installed. Never fails for the caller.
void log(Level level, std::string_view target, std::string_view message);
// Whether a record of this level would be written.
bool enabled(Level level);

inline void error(std::string_view m) { log(Level::error, kTarget, m); }
inline void warn(std::string_view m) { log(Level::warn, kTarget, m); }
inline void info(std::string_view m) { log(Level::info, kTarget, m); }

// Installs the process-wide logger; later calls are ignored. The logger lives
// until the process ends.
void install(std::unique_ptr<Logger> logger);
Logger* installed();

}  // namespace quillmeadow::logging
