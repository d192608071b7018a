/*
 * Waits for a TCP listener on the loopback address by connecting again and again, racing that wait
 * against a timer. Both public overloads go through within_limit and differ only in whether
 * probing starts at once or after `listening` yields true. The side that loses the race is
 * cancelled, so neither a probe nor a timer outlives the call.
 */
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
        // A fresh socket for each attempt, since one whose connect failed is not fit for another;
        // leaving the scope closes it.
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

asio::awaitable<void> probe_once_listening(std::uint16_t port, asio::awaitable<bool> listening,
                                           std::chrono::milliseconds pause) {
    if (!co_await std::move(listening)) {
        // A timer that cannot expire parks the coroutine until the limit cancels it. The tuple
        // form swallows that cancellation, but the next co_await then throws, so no probe is sent.
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_await probe_until_connected(port, pause);
}

// The text is the shell's fixed message; the limit is 30 s in the shell
// and shorter where tests pass another limit.
asio::awaitable<Result<void>> within_limit(asio::awaitable<void> wait, std::chrono::milliseconds limit) {
    auto outcome = co_await (std::move(wait) || sleep_for(limit));
    // Index 0 is the left operand, the wait itself; index 1 means sleep_for finished first.
    if (outcome.index() == 0) co_return Result<void>{};
    co_return make_error("Next.js server did not start within 30s");
}

}  // namespace

asio::awaitable<Result<void>> wait_until_ready(std::uint16_t port, ReadinessTiming timing) {
    co_return co_await within_limit(probe_until_connected(port, timing.pause), timing.limit);
}

asio::awaitable<Result<void>> wait_until_ready(std::uint16_t port, asio::awaitable<bool> listening,
                                               ReadinessTiming timing) {
    co_return co_await within_limit(probe_once_listening(port, std::move(listening), timing.pause), timing.limit);
}

}  // namespace quillmeadow::supervisor
