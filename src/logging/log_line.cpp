#include "logging/log_line.hpp"

#include <cstdio>
#include <ctime>

namespace quillmeadow::logging {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "TRACE";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][",
                                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                utc.tm_min, utc.tm_sec);
    std::string line;
    line.reserve(static_cast<std::size_t>(n) + target.size() + message.size() + 10);
    line.append(stamp, static_cast<std::size_t>(n));
    line.append(target).append("][").append(level_name(level)).append("] ");
    line.append(message).push_back('\n');
    return line;
}

}  // namespace quillmeadow::logging
