/*
 * Lets blocking test code wait on asynchronous work: a coroutine's result comes through a future,
 * a socket's answer by running a private io_context for a bounded time. The log helpers share one
 * growing capture in which each LogCapture has a start mark; lines() cuts what follows the mark
 * into messages, and wait_for() calls lines() afresh until a match or the deadline. Construct a
 * LogCapture before the action whose records it should see.
 */
#include "fakes.hpp"

#include "core/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <fstream>
#include <iterator>
#include <thread>

namespace quillmeadow::fakes {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

supervisor::ChildEvent next_event_within(supervisor::ChildEventChannel& events, std::chrono::milliseconds limit) {
    auto next = boost::asio::co_spawn(core::runtime(), supervisor::next_event(events), boost::asio::use_future);
    return get_within(next, limit, "event from the child");
}

// Matches FakeAppHandle::emit, which joins event name and serialized payload with one space. The
// target goes in unescaped, so it must be text that JSON leaves unchanged.
std::string oauth_callback_event(std::uint16_t port, const std::string& target) {
    return "oauth-loopback-callback \"http://127.0.0.1:" + std::to_string(port) + target + "\"";
}

std::string send_raw(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // Connecting and writing block and throw on failure; the limit bounds the read alone.
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(request));
    std::string reply;
    // Until the peer closes, or the limit: what came by then is the reply.
    asio::async_read(socket, asio::dynamic_buffer(reply), [](boost::system::error_code, std::size_t) {});
    io.run_for(limit);
    return reply;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    const std::string text = captured_log_from(start_);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // A last line without a line feed still counts: "a\nb" gives end 1, then 3, and pos 4 ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        // Drop "[date][time]" (22 characters) to keep target, level and message.
        const std::string line = text.substr(pos, end - pos);
        // substr(22) would throw on a line shorter than that, so short lines stay whole.
        out.push_back(line.size() > 22 ? line.substr(22) : line);
        pos = end + 1;
    }
    return out;
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quillmeadow::fakes
