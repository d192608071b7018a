#include "logging/log_file.hpp"

#include "core/user_dirs.hpp"
#include "logging/log_file_io.hpp"

namespace quillmeadow::logging {

LogFile::LogFile(std::filesystem::path path, std::uint64_t limit)
    : path_(std::move(path)), limit_(limit) {}

LogFile::~LogFile() { close(); }

void LogFile::close() { file_.reset(); }

Result<void> LogFile::open_append() {
    auto opened = file_io::open_append(path_);
    if (!opened) return opened.error();
    file_ = std::move(opened->file);
    bytes_ = opened->size;
    return {};
}

Result<void> LogFile::rotate() {
    close();
    if (auto r = file_io::remove_file(path_); !r) return r;
    return open_append();
}

Result<void> LogFile::open() {
    if (auto r = open_append(); !r) return r;
    if (bytes_ >= limit_) return rotate();
    return {};
}

Result<void> LogFile::write(std::string_view line) {
    pending_.append(line);
    auto r = write_pending();
    if (!r) trim_pending();
    return r;
}

// Several instances of the app may write the one log (each link starts its
// own): every record goes to the file at the log's path now, and the size
// rule reads that file's size, under a lock that every instance takes for
// the check, the fresh start and the write.
Result<void> LogFile::write_pending() {
    const auto lock = file_io::lock_folder(path_);
    if (file_) {
        if (auto size = file_->size_if_still_at(path_)) bytes_ = *size;  // what every instance wrote
        else close();  // started afresh, or removed, by someone else
    }
    if (!file_) {
        if (auto r = open_append(); !r) return r;
    }
    if (bytes_ > 0 && bytes_ + pending_.size() > limit_) {
        if (auto r = rotate(); !r) return r;
    }
    // Only what did not reach the file stays pending, so nothing is written twice.
    while (!pending_.empty()) {
        auto written = file_->write_some(pending_);
        if (!written) return written.error();
        bytes_ += *written;
        pending_.erase(0, *written);
    }
    return {};
}

void LogFile::trim_pending() {
    if (pending_.size() <= limit_) return;
    // The newest line is kept whole, even when it alone passes the limit.
    const auto before_newest = pending_.size() >= 2 ? pending_.rfind('\n', pending_.size() - 2) : std::string::npos;
    const std::size_t newest = before_newest == std::string::npos ? 0 : before_newest + 1;
    // Whole lines from the front, just enough to come within the limit.
    const auto feed = pending_.find('\n', pending_.size() - limit_ - 1);
    const std::size_t drop = feed == std::string::npos ? newest : std::min(feed + 1, newest);
    dropped_ += drop;
    pending_.erase(0, drop);
}

Result<std::filesystem::path> log_directory(const std::string& identifier) {
    const auto app = app_data_dir(identifier);
    if (!app) return make_error("the local application-data folder cannot be determined");
    return *app / "logs";
}

}  // namespace quillmeadow::logging
