/*
 * Turns a log record into its single line of text, joining a time stamp cached per thread with the
 * target, the level's name and the message.
 */
#include "logging/log_line.hpp"

#include <cstdio>
#include <ctime>

namespace quillmeadow::logging {

// A value outside the enumeration falls past the switch and reads as TRACE.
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
    // Records come many to a second: the date and time text is made once per
    // second and thread.
    thread_local std::time_t cached_second = -1;
    // Thread-local like its second and length, so the three always agree without a lock.
    thread_local char stamp[64];
    thread_local std::size_t stamp_length = 0;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(when));
    if (seconds != cached_second) {
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 01.
        stamp_length = static_cast<std::size_t>(
            std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec));
        cached_second = seconds;
    }
    std::string line;
    // The 10 covers "][", the longest level name (5), "] " and the line feed: 2 + 5 + 2 + 1.
    line.reserve(stamp_length + target.size() + message.size() + 10);
    line.append(stamp, stamp_length);
    line.append(target).append("][").append(level_name(level)).append("] ");
    line.append(message).push_back('\n');
    return line;
}

}  // namespace quillmeadow::logging
