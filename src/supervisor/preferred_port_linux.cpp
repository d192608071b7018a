// The preferred port's files on Linux: flock on the lock file, private files
// of the user's own, and no link followed.
#include "supervisor/preferred_port_io.hpp"

#include "core/os_error.hpp"
#include "core/private_dir.hpp"
#include "core/unique_fd.hpp"
#include "logging/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmeadow::supervisor::port_record_io {

namespace {

int open_lock(const std::filesystem::path& path) {
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags, 0600);
    // A lock file that is in the way (its permissions changed, a link or a
    // folder in its place) is made anew: it holds nothing. A shortage of
    // descriptors or memory is no reason to take another instance's lock away.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == ELOOP || errno == EISDIR || errno == ENXIO) &&
        (::unlink(path.c_str()) == 0 || ::rmdir(path.c_str()) == 0))
        fd = ::open(path.c_str(), flags | O_EXCL, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        // A pipe or a device of the user's own in its place locks nothing: made anew.
        ::close(fd);
        fd = ::unlink(path.c_str()) == 0 ? ::open(path.c_str(), flags | O_EXCL, 0600) : -1;
        if (fd >= 0) logging::warn("the lock of the app's usual port was no plain file: made anew");
    }
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<core::Held> take_lock(const std::filesystem::path& dir, const std::filesystem::path& lock) {
    if (!make_private_dir(dir)) return nullptr;
    core::UniqueFd fd(open_lock(lock));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
    return std::make_unique<core::HeldFd>(std::move(fd));
}

Contents read_file(const std::filesystem::path& file, std::size_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Missing, or something that is no record of ours: replaced. A passing
        // shortage (descriptors, memory) leaves it for the next start.
        const bool bad = errno == ENOENT || errno == EACCES || errno == ELOOP || errno == ENXIO || errno == EISDIR;
        return {std::nullopt, bad, errno == ENOENT};
    }
    std::string bytes(limit, '\0');
    ssize_t n;
    do n = ::read(fd, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (n < 0) return {std::nullopt, err == EISDIR || err == EAGAIN};
    bytes.resize(static_cast<std::size_t>(n));
    return {std::move(bytes), false};
}

Result<void> replace_file(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view text) {
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(core::os_message(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    // An empty folder in the record's place is no record: it goes.
    const auto renamed = [&] {
        return ::rename(temp.c_str(), file.c_str()) == 0 ||
               (errno == EISDIR && ::rmdir(file.c_str()) == 0 && ::rename(temp.c_str(), file.c_str()) == 0);
    };
    if (!written || !renamed()) {
        const int failure = written ? errno : err;
        ::unlink(temp.c_str());
        return make_error(core::os_message(failure));
    }
    // The new name itself is in the folder's entries: on disk too.
    if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace quillmeadow::supervisor::port_record_io
