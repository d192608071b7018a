#include "update/version_watch.hpp"

#include "update/installed_version.hpp"
#include "update/version_watch_io.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillmeadow::update {

namespace asio = boost::asio;

struct VersionWatch::State {
    State(watch_io::Strand s, std::unique_ptr<watch_io::FolderEvents> e, VersionWatchOptions o, Announce a, Report r)
        : strand(std::move(s)), events(std::move(e)), options(std::move(o)), announce(std::move(a)), report(std::move(r)) {}

    watch_io::Strand strand;
    std::unique_ptr<watch_io::FolderEvents> events;
    VersionWatchOptions options;
    Announce announce;
    Report report;
    std::string last_announced;
};

namespace {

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
    for (;;) {
        const watch_io::Batch batch = co_await s->events->next();
        // Closed at the end of the watch (a batch that came before the close is dropped too).
        if (batch.stopped || !s->events->is_open()) co_return;
        if (batch.check) check_version(*s);
        if (batch.ended) {
            s->events->close();  // Windows keeps a deleted folder while a handle holds it
            s->report("the folder " + s->options.folder.string() + " is gone; updates are no longer noticed");
            co_return;
        }
    }
}

}  // namespace

Result<std::shared_ptr<VersionWatch>> VersionWatch::start(asio::io_context& io, VersionWatchOptions options,
                                                           Announce announce, Report report) {
    auto strand = asio::make_strand(io);
    auto events = watch_io::watch_folder(strand, options.folder, options.file_name);
    if (!events) return events.error();
    auto state = std::make_shared<State>(strand, std::move(*events), std::move(options), std::move(announce),
                                         std::move(report));
    asio::co_spawn(strand, watch(state), asio::detached);
    // What was installed before the watch began counts too (a program without
    // the file has nothing installed to compare). The strand runs this after
    // the watch's first read has begun: Windows tells only of changes made
    // once a read is under way, and anything earlier is read here.
    asio::post(strand, [state] {
        std::error_code ec;
        if (state->events->is_open() && std::filesystem::exists(state->options.folder / state->options.file_name, ec))
            check_version(*state);
    });
    return std::shared_ptr<VersionWatch>(new VersionWatch(std::move(state)));
}

VersionWatch::~VersionWatch() {
    // Closed on the watch's strand, where its read runs; that read then ends.
    asio::post(state_->strand, [state = state_] {
        state->events->close();
        state->announce = nullptr;
        state->report = nullptr;
    });
}

}  // namespace quillmeadow::update
