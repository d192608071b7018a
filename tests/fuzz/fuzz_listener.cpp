// Raw bytes from a socket to the OAuth loopback listener: it never crashes;
// whatever it answers is either the closing page, with exactly one event whose
// URL names the listener itself, or a bare 400 with no event; and after any
// input a proper request still ends it.
#include "commands/oauth_listener.hpp"
#include "fuzz_support.hpp"
#include "../fakes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

namespace asio = boost::asio;
namespace commands = quillmeadow::commands;

namespace {

// Sends `bytes`, ends the sending side and reads until the listener closes.
// Having closed first, this side keeps each connection in TIME-WAIT for a
// minute, and a TIME-WAIT holds its port against any bind on its address:
// from 127.0.0.1, a long run would leave no port for the next listener. So
// the connections come from 127.0.0.2 (still loopback), whose TIME-WAITs
// hold nothing against the listeners' 127.0.0.1, with the port left to
// connect, which may take a port again for another listener.
std::string exchange(std::uint16_t port, const void* bytes, std::size_t size) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    const int on = 1;
    if (!ec && ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) != 0)
        __builtin_trap();
    if (!ec) socket.bind({asio::ip::make_address_v4("127.0.0.2"), 0}, ec);
    if (!ec) socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) __builtin_trap();
    asio::write(socket, asio::buffer(bytes, size), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
}

// libFuzzer's timeout check is a timer signal (SIGALRM), which would break off
// the blocking calls above with EINTR and look like a listener that never
// answered. Held back while an input runs (and in the runtime's workers, which
// the first input starts), it is taken as soon as the input is done.
class TimerSignalHeld {
public:
    TimerSignalHeld() {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &saved_);
    }
    ~TimerSignalHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TimerSignalHeld(const TimerSignalHeld&) = delete;
    TimerSignalHeld& operator=(const TimerSignalHeld&) = delete;

private:
    sigset_t saved_;
};

// The status line's code and reason, e.g. "200 OK", whatever the version.
std::string status_of(const std::string& reply) {
    const auto space = reply.find(' ');
    const auto end = reply.find("\r\n");
    if (space == std::string::npos || end == std::string::npos || space > end) return {};
    return reply.substr(space + 1, end - space - 1);
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The one event is the callback, and its URL is http://127.0.0.1:<port>/...
bool is_callback_for(const std::vector<std::string>& events, std::uint16_t port) {
    const std::string prefix = std::string(commands::kCallbackEvent) + " ";
    if (events.size() != 1 || events[0].rfind(prefix, 0) != 0) return false;
    boost::system::error_code ec;
    const auto payload = boost::json::parse(std::string_view(events[0]).substr(prefix.size()), ec);
    if (ec || !payload.is_string()) return false;
    const auto url = boost::urls::parse_absolute_uri(payload.get_string());
    return url && url->scheme() == "http" && url->host() == "127.0.0.1" && url->port_number() == port &&
           url->encoded_path().starts_with("/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TimerSignalHeld held;
    auto app = std::make_shared<quillmeadow::fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(10)});
    if (!port) __builtin_trap();
    const std::string reply = exchange(*port, data, size);
    // The event is emitted before the answer is written, so it is there by now.
    const auto events = app->recorded_events();
    if (reply.empty()) {
        if (!events.empty()) __builtin_trap();
    } else if (status_of(reply) == "200 OK") {
        if (!ends_with(reply, "\r\n\r\n" + std::string(commands::kClosingPage))) __builtin_trap();
        if (!is_callback_for(events, *port)) __builtin_trap();
    } else if (status_of(reply) == "400 Bad Request") {
        if (!ends_with(reply, "\r\n\r\n" + std::string(commands::kBadRequestBody))) __builtin_trap();
        if (!events.empty()) __builtin_trap();
    } else {
        __builtin_trap();
    }
    if (events.empty()) {
        // Whatever came before, the listener still takes the browser's request, and that ends it.
        const std::string request = "GET /end HTTP/1.1\r\n\r\n";
        if (status_of(exchange(*port, request.data(), request.size())) != "200 OK") __builtin_trap();
        if (!is_callback_for(app->recorded_events(), *port)) __builtin_trap();
    }
    // The listener lets go of the app handle last; wait for that, so no listener
    // is left running into the next input or the leak check at exit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app.use_count() > 1) {
        if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
        std::this_thread::yield();
    }
    return 0;
}
