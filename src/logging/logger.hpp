#pragma once
// The dispatcher behind logging::log: formats a record once and writes it to
// standard output and the log file, each under its own lock.

#include "logging/log.hpp"
#include "logging/log_file.hpp"

#include <atomic>
#include <mutex>

namespace quillmeadow::logging {

class Logger {
public:
    // `out_fd` is standard output in the shell; `err_fd` receives the report
    // of a failed write.
    Logger(std::unique_ptr<LogFile> file, int out_fd = 1, int err_fd = 2);

    void write(Level level, std::string_view target, std::string_view message);
    bool enabled(Level level) const { return level <= max_level_.load(std::memory_order_relaxed); }
    void set_max_level(Level level) { max_level_.store(level, std::memory_order_relaxed); }

private:
    void report_failure(const std::string& line, Level level, std::string_view target,
                        std::string_view message, const Error& error, std::uint64_t dropped);

    std::unique_ptr<LogFile> file_;
    int out_fd_, err_fd_;
    std::atomic<Level> max_level_{Level::trace};
    std::mutex out_mutex_;
    std::mutex file_mutex_;
};

// The log service's set-up action: creates the log directory, opens
// "<product>.log" in it and installs the process-wide logger.
Result<void> setup_logging(const std::string& product_name, const std::string& identifier);

}  // namespace quillmeadow::logging
