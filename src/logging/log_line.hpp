#pragma once

#include "logging/log.hpp"

#include <chrono>
#include <string>

namespace quillmeadow::logging {

std::string_view level_name(Level level);

// "[YYYY-MM-DD][hh:mm:ss][target][LEVEL] message\n", the time in UTC, whole seconds.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);

}  // namespace quillmeadow::logging
