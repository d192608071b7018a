#pragma once
// The system's side of the version watch: the changes in the watched folder,
// a batch at a time, each telling whether the version file may have arrived
// and whether the folder is gone.

#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace quillmeadow::update::watch_io {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

struct Batch {
    bool check = false;    // the file arrived, or changes were lost that may have held it
    bool ended = false;    // the folder is gone: no more batches
    bool stopped = false;  // closed, or the system failed the watch
};

class FolderEvents {
public:
    virtual ~FolderEvents() = default;
    // Completes on the strand the events were opened with.
    virtual boost::asio::awaitable<Batch> next() = 0;
    // On the strand; a next() under way then finishes, stopped.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};

// Folder events read from an Asio stream the watch owns (an inotify
// descriptor, a directory handle): what closing it and taking the system's
// handle over are, on every system.
template <class Stream>
class StreamFolderEvents : public FolderEvents {
public:
    explicit StreamFolderEvents(const Strand& strand) : stream_(strand) {}

    void close() override {
        boost::system::error_code ignored;
        stream_.cancel(ignored);
        stream_.close(ignored);
    }
    bool is_open() const override { return stream_.is_open(); }
    // Takes the system's handle over from its `owner` (a descriptor's, a
    // HANDLE's), which closes it should that fail.
    template <class Owner>
    boost::system::error_code adopt(Owner owner) {
        boost::system::error_code ec;
        stream_.assign(owner.get(), ec);
        if (!ec) owner.release();
        return ec;
    }

protected:
    Stream stream_;
};

// Starts watching `folder` for `file_name` arriving there.
Result<std::unique_ptr<FolderEvents>> watch_folder(const Strand& strand, const std::filesystem::path& folder,
                                                   const std::string& file_name);

}  // namespace quillmeadow::update::watch_io
