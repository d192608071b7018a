#include "supervisor/readiness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillmeadow::supervisor {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> probe_until_connected(std::uint16_t port, std::chrono::milliseconds pause) {
    auto executor = co_await asio::this_coro::executor;
    const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), port);
    for (;;) {
        asio::ip::tcp::socket socket(executor);
        const auto connected = co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
        if (!std::get<0>(connected)) co_return;  // the socket closes here, without a byte sent
        asio::steady_timer wait(executor, pause);
        co_await wait.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<Result<void>> wait_until_ready(std::uint16_t port, ReadinessTiming timing) {
    auto outcome = co_await (probe_until_connected(port, timing.pause) || sleep_for(timing.limit));
    if (outcome.index() == 0) co_return Result<void>{};
    // The text is the shell's fixed message; `timing.limit` is 30 s in the
    // shell and shorter where tests pass another limit.
    co_return make_error("Next.js server did not start within 30s");
}

}  // namespace quillmeadow::supervisor
