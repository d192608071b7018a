#include "logging/logger.hpp"

#include "core/os_error.hpp"
#include "core/private_dir.hpp"
#include "logging/log_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quillmeadow::logging {

namespace {

std::atomic<Logger*> g_logger{nullptr};

// 0 once all of `data` is written, else the error that stopped it.
int write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? errno : EIO;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Logger::Logger(std::unique_ptr<LogFile> file, int out_fd, int err_fd)
    : file_(std::move(file)), out_fd_(out_fd), err_fd_(err_fd) {}

void Logger::write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    const std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
    int out_error;
    {
        std::lock_guard lock(out_mutex_);
        out_error = write_fd(out_fd_, line);
    }
    // Standard output closed or gone: the record still goes to the file, and
    // standard error says what standard output missed.
    if (out_error != 0)
        report_failure(line, level, target, message,
                       make_error("failed to write to standard output: " + core::os_error_text(out_error)), 0);
    if (!file_) return;
    std::lock_guard lock(file_mutex_);
    if (auto r = file_->write(line); !r) report_failure(line, level, target, message, r.error(), file_->take_dropped());
}

void Logger::report_failure(const std::string& line, Level level, std::string_view target,
                            std::string_view message, const Error& error, std::uint64_t dropped) {
    std::string report = "Error performing logging.\n\tattempted to log: ";
    report.append(line);  // ends with its own line feed
    report.append("\trecord: level=").append(level_name(level)).append(" target=");
    report.append(target).append(" message=").append(message).append("\n\tlogging error: ");
    report.append(error.display()).push_back('\n');
    if (dropped > 0) report.append("\tdropped ").append(std::to_string(dropped)).append(" bytes of pending log text\n");
    (void)write_fd(err_fd_, report);  // standard error gone too: nobody is left to tell
}

void log(Level level, std::string_view target, std::string_view message) {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->write(level, target, message);
}

bool enabled(Level level) {
    Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger && logger->enabled(level);
}

void install(std::unique_ptr<Logger> logger) {
    Logger* expected = nullptr;
    if (g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel))
        logger.release();  // lives until the process ends
}

Logger* installed() { return g_logger.load(std::memory_order_acquire); }

Result<void> setup_logging(const std::string& product_name, const std::string& identifier) {
    auto dir = log_directory(identifier);
    if (!dir) return dir.error();
    // The app's folder holds the user's web data too: both are private.
    for (const auto& folder : {dir->parent_path(), *dir})
        if (auto r = make_private_dir(folder); !r)
            return make_error("cannot create the log directory " + dir->string() + ": " + r.error().display());
    auto path = *dir / product_name;
    path.replace_extension("log");
    auto file = std::make_unique<LogFile>(path);
    if (auto r = file->open(); !r) return r;
#ifdef SIGXFSZ
    // A file that may not grow (RLIMIT_FSIZE) must fail the write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    install(std::make_unique<Logger>(std::move(file)));
    return {};
}

}  // namespace quillmeadow::logging
