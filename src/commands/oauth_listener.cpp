#include "commands/oauth_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>

#include <ctime>
#include <thread>

namespace quillmeadow::commands {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const std::string_view kClosingPage =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Quillmeadow</title></head>\n"
    "<body style=\"font-family:system-ui,-apple-system,sans-serif;text-align:center;padding:4rem;color:#1a1d21;\">\n"
    "<h2 style=\"margin-bottom:0.5rem\">You can close this tab</h2>\n"
    "<p>Sign-in complete. Return to Quillmeadow to continue.</p>\n"
    "</body></html>";

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;

std::string http_date() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return buf;
}

// One listener: owned by its thread, which alone touches it after the hand-over.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(shell::AppHandlePtr app, std::chrono::milliseconds wait)
        : app_(std::move(app)), acceptor_(io_), deadline_(io_), wait_(wait) {}

    Result<std::uint16_t> bind() {
        boost::system::error_code ec;
        const tcp::endpoint address(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(address.protocol(), ec);
        if (!ec) acceptor_.bind(address, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return make_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        port_ = acceptor_.local_endpoint().port();
        return port_;
    }

    // The listener thread's body: waits for the first request or the limit.
    void run() {
        deadline_.expires_after(wait_);
        deadline_.async_wait([this](boost::system::error_code) { io_.stop(); });
        asio::co_spawn(io_, accept_loop(), asio::detached);
        io_.run();
        // Leaving closes the acceptor and every connection with the io_context.
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(accepted)) co_return;  // an error ends the wait like the time limit
            // Each connection is read on its own, so a silent or slow one cannot
            // hold up the browser's request.
            asio::co_spawn(io_, read_request(std::move(std::get<1>(accepted))), asio::detached);
        }
    }

    asio::awaitable<void> read_request(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(wait_);
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        const auto read = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(read) || answered_) co_return;
        answered_ = true;
        acceptor_.close();
        const auto& request = parser.get();
        const std::string callback = "http://127.0.0.1:" + std::to_string(port_) + std::string(request.target());
        (void)app_->emit(std::string(kCallbackEvent), boost::json::value(callback));  // failure ignored

        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::server, BOOST_BEAST_VERSION_STRING);
        response.set(http::field::date, http_date());
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.keep_alive(false);
        response.body() = std::string(kClosingPage);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));  // failure ignored
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        io_.stop();
    }

    asio::io_context io_{1};
    shell::AppHandlePtr app_;
    tcp::acceptor acceptor_;
    asio::steady_timer deadline_;
    std::chrono::milliseconds wait_;
    std::uint16_t port_ = 0;
    bool answered_ = false;
};

}  // namespace

Result<std::uint16_t> start_oauth_listener(shell::AppHandlePtr app, ListenerOptions options) {
    auto listener = std::make_shared<Listener>(std::move(app), options.wait);
    auto port = listener->bind();
    if (!port) return port;
    try {
        std::thread([listener] { listener->run(); }).detach();
    } catch (const std::system_error& e) {
        return make_error(std::string("failed to start the listener thread: ") + e.what());
    }
    return port;
}

}  // namespace quillmeadow::commands
