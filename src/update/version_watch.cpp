#include "update/version_watch.hpp"

#include "update/installed_version.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmeadow::update {

namespace asio = boost::asio;

struct VersionWatch::State {
    State(asio::strand<asio::io_context::executor_type> executor, VersionWatchOptions o, Announce a, Report r)
        : descriptor(executor), options(std::move(o)), announce(std::move(a)), report(std::move(r)) {}

    asio::posix::stream_descriptor descriptor;
    VersionWatchOptions options;
    Announce announce;
    Report report;
    std::string last_announced;
};

namespace {

constexpr std::uint32_t kArrivals = IN_MOVED_TO | IN_CLOSE_WRITE;
constexpr std::uint32_t kMask = kArrivals | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF;

// Whether a batch of inotify records names the version file's arrival (or
// lost some records, which may have); false at the end of the watch too.
struct Batch {
    bool check = false;
    bool ended = false;
};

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

void check_version(VersionWatch::State& s) {
    auto version = read_version_file(s.options.folder / s.options.file_name);
    if (!version) {
        s.report(version.error().display());
        return;
    }
    if (*version == s.options.running) {
        s.last_announced.clear();  // back to this version: the next other one is news again
        return;
    }
    if (*version == s.last_announced) return;
    s.last_announced = *version;
    s.announce(*version);
}

asio::awaitable<void> watch(std::shared_ptr<VersionWatch::State> s) {
    // Room for many records at once; a record is at most the header and NAME_MAX + 1.
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        auto [ec, n] = co_await s->descriptor.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        // Closed at the end of the watch (a read that completed before the close is dropped too).
        if (ec || !s->descriptor.is_open()) co_return;
        const Batch batch = scan(buffer, n, s->options.file_name);
        if (batch.check) check_version(*s);
        if (batch.ended) {
            s->report("the folder " + s->options.folder.string() + " is gone; updates are no longer noticed");
            co_return;
        }
    }
}

}  // namespace

Result<std::shared_ptr<VersionWatch>> VersionWatch::start(asio::io_context& io, VersionWatchOptions options,
                                                           Announce announce, Report report) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return make_error(std::string("cannot watch for updates: ") + std::strerror(errno));
    if (::inotify_add_watch(fd, options.folder.c_str(), kMask) < 0) {
        const int err = errno;
        ::close(fd);
        return make_error("cannot watch " + options.folder.string() + ": " + std::strerror(err));
    }
    auto strand = asio::make_strand(io);
    auto state = std::make_shared<State>(strand, std::move(options), std::move(announce), std::move(report));
    boost::system::error_code ec;
    state->descriptor.assign(fd, ec);
    if (ec) {
        ::close(fd);
        return make_error("cannot watch for updates: " + ec.message());
    }
    // What was installed before the watch began counts too (a program without
    // the file has nothing installed to compare).
    asio::post(strand, [state] {
        std::error_code ec;
        if (state->descriptor.is_open() && std::filesystem::exists(state->options.folder / state->options.file_name, ec))
            check_version(*state);
    });
    asio::co_spawn(strand, watch(state), asio::detached);
    return std::shared_ptr<VersionWatch>(new VersionWatch(std::move(state)));
}

VersionWatch::~VersionWatch() {
    // Closed on the watch's strand, where its read runs; that read then ends.
    asio::post(state_->descriptor.get_executor(), [state = state_] {
        boost::system::error_code ignored;
        state->descriptor.close(ignored);
        state->announce = nullptr;
        state->report = nullptr;
    });
}

}  // namespace quillmeadow::update
