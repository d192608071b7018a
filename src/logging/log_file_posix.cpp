/*
 * Does the file work of the log with POSIX calls, reporting failures as results that carry the
 * system's error text. LogFile::write_pending holds a FolderLock while it asks size_if_still_at
 * about its descriptor, reopens or removes the file as needed, and then calls write_all.
 */
#include "logging/log_file_io.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmeadow::logging::file_io {

namespace {

Error os_error(const std::string& what, int err) { return make_error(what + ": " + core::os_error_text(err)); }

}  // namespace

Result<Opened> open_append(const std::filesystem::path& path) {
    // Without blocking: a FIFO in the log's place would otherwise hold the
    // start until something reads it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return os_error("cannot open " + path.string(), errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        return os_error("cannot read the size of " + path.string(), err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return make_error("cannot open " + path.string() + ": not a regular file");
    }
    return Opened{fd, static_cast<std::uint64_t>(st.st_size)};
}

void close(Handle file) {
    if (file >= 0) ::close(static_cast<int>(file));
}

Result<void> remove_file(const std::filesystem::path& path) {
    // remove() is a no-op for a missing path and fails for anything it cannot delete.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return make_error("cannot delete " + path.string() + ": " + ec.message());
    return {};
}

Result<void> write_all(Handle file, std::string_view data, std::size_t& written) {
    written = 0;
    while (written < data.size()) {
        // A write may take only part of the data: if 60 of 100 bytes go through, the next round
        // starts at byte 60. If that round fails, `written` stays 60 and the caller keeps just the
        // other 40 pending.
        const ssize_t n = ::write(static_cast<int>(file), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("write failed", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Compares device and inode, not names. The open descriptor keeps the old inode alive, so its
// number cannot pass to a new file at the path.
std::optional<std::uint64_t> size_if_still_at(Handle file, const std::filesystem::path& path) {
    struct stat ours {}, there {};
    if (::fstat(static_cast<int>(file), &ours) == 0 && ::stat(path.c_str(), &there) == 0 &&
        ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
        return static_cast<std::uint64_t>(ours.st_size);
    return std::nullopt;
}

// Locks the folder because the log itself gets deleted and recreated: a lock on the file would
// stay with the old inode. Close-on-exec matters too, as a child inheriting the descriptor would
// keep the lock held.
FolderLock::FolderLock(const std::filesystem::path& file)
    : lock_(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (lock_ >= 0)
        while (::flock(static_cast<int>(lock_), LOCK_EX) != 0 && errno == EINTR) {}
}

FolderLock::~FolderLock() { close(lock_); }  // releases the lock

}  // namespace quillmeadow::logging::file_io
