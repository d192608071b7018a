#pragma once
// Notices another version installed under a running instance. dpkg puts each
// new file in place by renaming it over the old one, so the watch is on the
// resource folder (inotify on Linux, ReadDirectoryChangesW on Windows), for
// the version file arriving there by a rename or by being written. Each
// arrival is read again; a version that differs from the running one and
// from the last one announced is announced once. A file that cannot be read
// or is not a version is reported, never announced.

#include "core/result.hpp"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillmeadow::update {

struct VersionWatchOptions {
    std::filesystem::path folder;  // the folder that holds the version file
    std::string file_name;
    std::string running;  // the version of this instance
};

class VersionWatch {
public:
    // Both run on a thread of the io_context, one at a time. `report` gets a
    // refused version file, or the end of the watch when the folder goes.
    using Announce = std::function<void(const std::string& version)>;
    using Report = std::function<void(const std::string& problem)>;

    // Starts watching; fails when the folder cannot be watched.
    static Result<std::shared_ptr<VersionWatch>> start(boost::asio::io_context& io, VersionWatchOptions options,
                                                       Announce announce, Report report);
    // Ends the watch; nothing is announced after the io_context has run the stop.
    ~VersionWatch();

    VersionWatch(const VersionWatch&) = delete;
    VersionWatch& operator=(const VersionWatch&) = delete;

    struct State;

private:
    explicit VersionWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace quillmeadow::update
