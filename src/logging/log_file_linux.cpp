#include "logging/log_file_io.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmeadow::logging::file_io {

namespace {

Error os_error(const std::string& what, int err) { return make_error(what + ": " + core::os_error_text(err)); }

// A descriptor of the log, open for appending.
class AppendFile final : public OpenFile {
public:
    explicit AppendFile(core::UniqueFd fd) : fd_(std::move(fd)) {}

    Result<std::size_t> write_some(std::string_view data) override {
        for (;;) {
            const ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n > 0) return static_cast<std::size_t>(n);
            if (n == 0) return make_error("write failed: nothing was written");
            if (errno != EINTR) return os_error("write failed", errno);
        }
    }

    std::optional<std::uint64_t> size_if_still_at(const std::filesystem::path& path) override {
        struct stat ours {}, there {};
        if (::fstat(fd_.get(), &ours) == 0 && ::stat(path.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
            ours.st_ino == there.st_ino)
            return static_cast<std::uint64_t>(ours.st_size);
        return std::nullopt;
    }

private:
    core::UniqueFd fd_;
};

}  // namespace

Result<Opened> open_append(const std::filesystem::path& path) {
    // Without blocking: a FIFO in the log's place would otherwise hold the
    // start until something reads it.
    core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    // errno is read before the message's text is built, which may change it.
    if (fd.get() < 0) {
        const int err = errno;
        return os_error("cannot open " + path.string(), err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        return os_error("cannot read the size of " + path.string(), err);
    }
    if (!S_ISREG(st.st_mode)) return make_error("cannot open " + path.string() + ": not a regular file");
    return Opened{std::make_unique<AppendFile>(std::move(fd)), static_cast<std::uint64_t>(st.st_size)};
}

Result<void> remove_file(const std::filesystem::path& path) {
    // remove() is a no-op for a missing path and fails for anything it cannot delete.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return make_error("cannot delete " + path.string() + ": " + ec.message());
    return {};
}

std::unique_ptr<core::Held> lock_folder(const std::filesystem::path& file) {
    core::UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return nullptr;
    while (::flock(folder.get(), LOCK_EX) != 0)
        if (errno != EINTR) return nullptr;
    return std::make_unique<core::HeldFd>(std::move(folder));  // closing it releases the lock
}

}  // namespace quillmeadow::logging::file_io
