#pragma once
// What both systems' child processes share: the stream of a child's events
// and the reading of its output pipes into lines.

#include "supervisor/child_group.hpp"
#include "supervisor/child_process.hpp"
#include "supervisor/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>

namespace quillmeadow::supervisor::child_output {

namespace asio = boost::asio;

// Events read but not yet taken by their reader (the server's log). With
// lines of at most a MiB, a few MiB at most wait in memory; a child that
// writes faster than they are logged waits on its pipe, losing nothing.
constexpr std::size_t kEventsInFlight = 4;

// Counts the producers of a child's events; the last one to finish ends the stream.
struct StreamEnd {
    std::shared_ptr<ChildEventChannel> channel;
    std::atomic<int> producers{3};

    // Events are passed by reference to named objects: g++ 12 destroys
    // temporaries inside a co_await expression twice.
    asio::awaitable<void> send(const ChildEvent& ev) {
        ChildEvent copy = ev;
        co_await channel->async_send(boost::system::error_code{}, std::move(copy),
                                     asio::as_tuple(asio::use_awaitable));
    }
    asio::awaitable<void> producer_done() {
        if (producers.fetch_sub(1) == 1) {
            const ChildEvent end = EndOfStream{};
            co_await send(end);
        }
    }
};

// Delivers complete lines, and cuts a line that outgrows `max_line` bytes so
// the buffer never holds more than one line and one read.
template <class LineEvent, class Pipe>
asio::awaitable<void> read_lines(Pipe pipe, std::size_t max_line,
                                 std::shared_ptr<StreamEnd> end) {
    max_line = std::clamp<std::size_t>(max_line, 1, std::numeric_limits<std::size_t>::max() / 2);
    std::array<char, 64 * 1024> chunk;
    std::string buffered;
    std::size_t searched = 0;  // buffered holds no line feed before this
    for (;;) {
        const auto read = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        const auto& [ec, n] = read;
        if (ec) {
            // End of output (a pipe's writer gone is its end on Windows): a last line without a terminator still counts.
            if (!buffered.empty()) {
                const ChildEvent rest = LineEvent{std::move(buffered)};
                co_await end->send(rest);
            }
            if (ec != asio::error::eof && ec != asio::error::broken_pipe) {
                const ChildEvent report = ErrorReport{ec.message()};
                co_await end->send(report);
            }
            break;
        }
        buffered.append(chunk.data(), n);
        std::size_t start = 0;
        for (;;) {
            // A line feed counts only within the first max_line + 1 bytes.
            const std::size_t limit = std::min(buffered.size(), start + max_line + 1);
            const std::size_t from = std::max(searched, start);
            const void* feed = from < limit ? std::memchr(buffered.data() + from, '\n', limit - from) : nullptr;
            std::size_t length;
            if (feed) length = static_cast<std::size_t>(static_cast<const char*>(feed) - buffered.data()) + 1 - start;
            else if (buffered.size() - start > max_line)
                length = utf8_cut(std::string_view(buffered).substr(start), max_line);
            else {
                searched = limit;
                break;
            }
            const ChildEvent line = LineEvent{buffered.substr(start, length)};
            start += length;
            co_await end->send(line);
        }
        buffered.erase(0, start);
        searched -= start;
    }
    // Closed before the end is reported, so a reader that saw the end sees
    // no descriptor of this child left behind.
    boost::system::error_code ignored;
    pipe.close(ignored);
    co_await end->producer_done();
}

// A free function, not a lambda: a coroutine's parameters live in its frame,
// a lambda's captures do not.
inline asio::awaitable<void> send_last(std::shared_ptr<StreamEnd> end, ChildEvent ev) {
    co_await end->send(ev);
    co_await end->producer_done();
}

}  // namespace quillmeadow::supervisor::child_output
