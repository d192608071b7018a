#include "logging/log_file.hpp"

#include "core/os_error.hpp"
#include "core/user_dirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmeadow::logging {

namespace {

Error os_error(const std::string& what, int err) {
    return make_error(what + ": " + core::os_error_text(err));
}

// Writes what it can; `written` tells how much reached the file even on failure.
Result<void> write_all(int fd, std::string_view data, std::size_t& written) {
    written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("write failed", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uint64_t limit)
    : path_(std::move(path)), limit_(limit) {}

LogFile::~LogFile() { close(); }

void LogFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<void> LogFile::open_append() {
    // Without blocking: a FIFO in the log's place would otherwise hold the
    // start until something reads it.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return os_error("cannot open " + path_.string(), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return os_error("cannot read the size of " + path_.string(), err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return make_error("cannot open " + path_.string() + ": not a regular file");
    }
    fd_ = fd;
    bytes_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Result<void> LogFile::rotate() {
    close();
    // remove() is a no-op for a missing path and fails for anything it cannot delete.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) return make_error("cannot delete " + path_.string() + ": " + ec.message());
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
// rule reads that file's size, under a lock on the log's folder that every
// instance takes for the check, the fresh start and the write.
namespace {

class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& file)
        : fd_(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

}  // namespace

Result<void> LogFile::write_pending() {
    const FolderLock lock(path_);
    if (fd_ >= 0) {
        struct stat ours {}, there {};
        const bool still_the_log = ::fstat(fd_, &ours) == 0 && ::stat(path_.c_str(), &there) == 0 &&
                                   ours.st_dev == there.st_dev && ours.st_ino == there.st_ino;
        if (still_the_log) bytes_ = static_cast<std::uint64_t>(ours.st_size);  // what every instance wrote
        else close();  // started afresh, or removed, by someone else
    }
    if (fd_ < 0) {
        if (auto r = open_append(); !r) return r;
    }
    if (bytes_ > 0 && bytes_ + pending_.size() > limit_) {
        if (auto r = rotate(); !r) return r;
    }
    std::size_t written = 0;
    auto r = write_all(fd_, pending_, written);
    // Only what did not reach the file stays pending, so nothing is written twice.
    bytes_ += written;
    pending_.erase(0, written);
    return r;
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
    const auto base = data_home();
    if (!base) return make_error("the local application-data folder cannot be determined");
    return *base / identifier / "logs";
}

}  // namespace quillmeadow::logging
