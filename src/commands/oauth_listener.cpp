#include "commands/oauth_listener.hpp"

#include "core/os_error.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <list>
#include <memory>
#include <system_error>
#include <utility>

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

// A browser with many cookies for 127.0.0.1 sends long headers.
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kDrainLimit = 1024 * 1024;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The characters that stand for themselves in a URL path or query: unreserved,
// sub-delims, ":", "@", "/" and "?". "#", "[" and "]" are left out: in a
// target they would start a fragment or make the URL invalid.
bool stands_for_itself(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        case ':': case '@': case '/': case '?':
            return true;
        default:
            return false;
    }
}

std::string http_date() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return buf;
}

http::response<http::string_body> make_answer(http::status status, unsigned version, std::string_view type,
                                              std::string_view body) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::server, BOOST_BEAST_VERSION_STRING);
    response.set(http::field::date, http_date());
    response.set(http::field::content_type, type);
    response.keep_alive(false);
    response.body() = std::string(body);
    response.prepare_payload();
    return response;
}

std::atomic<int> g_waiting_listeners{0};

// One of the kMaxWaitingListeners places, given back when its holder ends.
class ListenerPlace {
public:
    ListenerPlace() : taken_(g_waiting_listeners.fetch_add(1) < kMaxWaitingListeners) {
        if (!taken_) g_waiting_listeners.fetch_sub(1);
    }
    ListenerPlace(ListenerPlace&& other) noexcept : taken_(std::exchange(other.taken_, false)) {}
    ListenerPlace(const ListenerPlace&) = delete;
    ListenerPlace& operator=(const ListenerPlace&) = delete;
    ~ListenerPlace() {
        if (taken_) g_waiting_listeners.fetch_sub(1);
    }
    explicit operator bool() const { return taken_; }

private:
    bool taken_;
};

// One accepted connection, listed by the listener while it is open.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool reading = true;  // still waiting for its header
};

// One listener, on the runtime: its acceptor, timers, connections and
// coroutines all run on its own strand, which alone touches it after the
// hand-over. Every handler and coroutine of it holds it, so it lives until the
// last of them has ended, and gives back its place only then.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& io, shell::AppHandlePtr app, ListenerOptions options, ListenerPlace place)
        : strand_(asio::make_strand(io)),
          app_(std::move(app)),
          acceptor_(strand_),
          deadline_(strand_),
          pause_(strand_),
          options_(options),
          place_(std::move(place)) {
        options_.max_connections = std::max<std::size_t>(options_.max_connections, 1);
    }

    Result<std::uint16_t> bind() {
        boost::system::error_code ec;
        const tcp::endpoint address(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(address.protocol(), ec);
        if (!ec) acceptor_.bind(address, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return make_error(core::os_error_text(ec));
        port_ = acceptor_.local_endpoint().port();
        return port_;
    }

    // Waits, on its strand, for the first request or the limit. It is never
    // stopped from outside: finish() closes the acceptor, the timers and every
    // connection, and each coroutine then runs to its end.
    void start() {
        asio::post(strand_, [self = shared_from_this()] {
            self->deadline_.expires_after(self->options_.wait);
            self->deadline_.async_wait([self](boost::system::error_code ec) {
                if (!ec) self->finish(nullptr);
            });
            self->spawn(self->accept_loop());
        });
    }

private:
    // Runs `task` on the strand; its completion holds the listener, so the
    // coroutine frame never outlives it.
    void spawn(asio::awaitable<void> task) {
        asio::co_spawn(strand_, std::move(task), [self = shared_from_this()](std::exception_ptr failure) {
            if (failure) self->failed(failure);
        });
    }

    // A coroutine that threw has already ended; close the rest and let them end too.
    void failed(std::exception_ptr failure) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logging::error("[oauth] loopback listener on port " + std::to_string(port_) + " failed: " + what);
        finish(nullptr);
    }

    asio::awaitable<void> accept_loop() {
        bool failing = false;
        while (!finished_) {
            auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (finished_) break;
            if (error) {
                // Out of descriptors or buffers: the pending connections stay queued,
                // so pause briefly and accept again; only finish() ends the loop.
                if (!failing)
                    logging::warn("[oauth] loopback listener on port " + std::to_string(port_) +
                                  " cannot accept a connection: " + error.message() + "; trying again");
                failing = true;
                pause_.expires_after(options_.accept_pause);
                co_await pause_.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            failing = false;
            admit(std::move(socket));
        }
    }

    // Each connection is read on its own, so a silent or slow one cannot hold
    // up the browser's request; at the cap the oldest still-silent one goes.
    void admit(tcp::socket socket) {
        if (connections_.size() >= options_.max_connections) {
            auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                       [](const auto& c) { return c->reading; });
            if (oldest == connections_.end()) oldest = connections_.begin();
            (*oldest)->stream.close();
            connections_.erase(oldest);
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        connections_.push_back(connection);
        spawn(serve(connection));
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> connection) {
        co_await read_request(*connection);
        connection->stream.close();
        connections_.remove(connection);
    }

    asio::awaitable<void> read_request(Connection& connection) {
        auto& stream = connection.stream;
        stream.expires_after(options_.header_wait);
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        const auto read = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(read) == http::error::header_limit && !finished_) {
            // Told so, rather than left waiting; the listener waits on.
            connection.reading = false;
            co_await answer(stream, make_answer(http::status::request_header_fields_too_large, 11,
                                                "text/plain; charset=utf-8", kHeaderTooLargeBody));
            co_return;
        }
        if (std::get<0>(read) || finished_) co_return;  // garbage, too slow or too late: dropped
        connection.reading = false;
        const auto& request = parser.get();
        const auto callback = callback_url(port_, request.target());
        if (!callback) {
            // Not a path (absolute URL, "*", host:port): not the browser's redirect; keep waiting.
            co_await answer(stream, make_answer(http::status::bad_request, request.version(), "text/plain; charset=utf-8",
                                                kBadRequestBody));
            co_return;
        }
        finish(&connection);
        (void)app_->emit(std::string(kCallbackEvent), boost::json::value(*callback));  // failure ignored
        co_await answer(stream, make_answer(http::status::ok, request.version(), "text/html; charset=utf-8", kClosingPage));
    }

    asio::awaitable<void> answer(beast::tcp_stream& stream, http::response<http::string_body> response) {
        stream.expires_after(options_.header_wait);
        const auto written = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(written)) co_return;
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Read what the client still sends (a form body, say) until it closes:
        // closing with unread bytes would reset the connection and could cost
        // the browser the answer. Bounded by the same time limit and a byte count.
        char sink[4096];
        for (std::size_t drained = 0; drained < kDrainLimit;) {
            const auto read = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(read)) break;
            drained += std::get<1>(read);
        }
    }

    // Ends the listener: no more connections, and every open one but `keep` closed.
    void finish(const Connection* keep) {
        if (finished_) return;
        finished_ = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        deadline_.cancel();
        pause_.cancel();
        connections_.remove_if([keep](const auto& c) {
            if (c.get() == keep) return false;
            c->stream.close();
            return true;
        });
    }

    asio::strand<asio::io_context::executor_type> strand_;
    shell::AppHandlePtr app_;
    tcp::acceptor acceptor_;
    asio::steady_timer deadline_;
    asio::steady_timer pause_;
    std::list<std::shared_ptr<Connection>> connections_;  // oldest first
    ListenerOptions options_;
    std::uint16_t port_ = 0;
    bool finished_ = false;
    ListenerPlace place_;  // given back when the listener ends
};

}  // namespace

std::optional<std::string> callback_url(std::uint16_t port, std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    url.reserve(url.size() + target.size() * 3);
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        if (stands_for_itself(c)) {
            url += c;
        } else if (c == '%' && i + 2 < target.size() && is_hex(target[i + 1]) && is_hex(target[i + 2])) {
            url += c;  // an escape already: kept as sent
        } else {
            const auto byte = static_cast<unsigned char>(c);
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        }
    }
    return url;
}

Result<std::uint16_t> start_oauth_listener(shell::AppHandlePtr app, ListenerOptions options) {
    ListenerPlace place;
    if (!place)
        return make_error("too many sign-in listeners are waiting (at most " + std::to_string(kMaxWaitingListeners) +
                          ")");
    asio::io_context* io = nullptr;
    try {
        io = &core::runtime();  // its workers start with the first use
    } catch (const std::system_error& e) {
        return make_error(std::string("failed to start the listener thread: ") + e.what());
    }
    auto listener = std::make_shared<Listener>(*io, std::move(app), options, std::move(place));
    auto port = listener->bind();
    if (!port) return port;
    listener->start();
    return port;
}

}  // namespace quillmeadow::commands
