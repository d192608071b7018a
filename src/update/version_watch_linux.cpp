// The version watch's folder on Linux: inotify, for the file moved into the
// folder or written and closed there, and for the folder's own end.
#include "update/version_watch_io.hpp"

#include "core/os_error.hpp"

#include "core/unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmeadow::update::watch_io {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kArrivals = IN_MOVED_TO | IN_CLOSE_WRITE;
constexpr std::uint32_t kMask = kArrivals | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF;

// Whether a batch of inotify records names the version file's arrival (or
// lost some records, which may have), and whether the watch ended.
Batch scan(const char* data, std::size_t size, const std::string& file_name) {
    Batch batch;
    std::size_t at = 0;
    while (size - at >= sizeof(inotify_event)) {
        inotify_event event;
        std::memcpy(&event, data + at, sizeof event);
        const std::size_t record = sizeof(inotify_event) + event.len;
        if (record > size - at) break;  // never past what the kernel gave
        // The name is padded with NULs up to `len`.
        const char* name = data + at + sizeof(inotify_event);
        const std::string_view named(name, ::strnlen(name, event.len));
        if (event.mask & IN_Q_OVERFLOW) batch.check = true;
        if ((event.mask & kArrivals) && named == file_name) batch.check = true;
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) batch.ended = true;
        at += record;
    }
    return batch;
}

class InotifyEvents final : public StreamFolderEvents<asio::posix::stream_descriptor> {
public:
    InotifyEvents(const Strand& strand, std::string file_name) : StreamFolderEvents(strand), file_name_(std::move(file_name)) {}

    asio::awaitable<Batch> next() override {
        auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return Batch{.stopped = true};
        co_return scan(buffer_, n, file_name_);
    }

private:
    std::string file_name_;
    // Room for many records at once; a record is at most the header and NAME_MAX + 1.
    alignas(inotify_event) char buffer_[16 * 1024];
};

}  // namespace

Result<std::unique_ptr<FolderEvents>> watch_folder(const Strand& strand, const std::filesystem::path& folder,
                                                   const std::string& file_name) {
    core::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd.get() < 0) return make_error("cannot watch for updates: " + core::os_message(errno));
    if (::inotify_add_watch(fd.get(), folder.c_str(), kMask) < 0) {
        const int err = errno;  // before the message's text is built
        return make_error("cannot watch " + folder.string() + ": " + core::os_message(err));
    }
    auto events = std::make_unique<InotifyEvents>(strand, file_name);
    if (const auto ec = events->adopt(std::move(fd))) return make_error("cannot watch for updates: " + ec.message());
    return std::unique_ptr<FolderEvents>(std::move(events));
}

}  // namespace quillmeadow::update::watch_io
