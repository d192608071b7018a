#pragma once
// Waiting until something accepts TCP connections on 127.0.0.1 at the port.

#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace quillmeadow::supervisor {

// How long the shell waits for its server to listen. The time-out's text
// says 30s whatever the limit (a test shell waits less).
inline constexpr std::chrono::milliseconds kReadinessLimit{30000};

struct ReadinessTiming {
    std::chrono::milliseconds limit = kReadinessLimit;
    std::chrono::milliseconds pause{200};
};

// Succeeds on the first established connection (closed at once, no data);
// fails with the time-out text when the limit passes first.
boost::asio::awaitable<Result<void>> wait_until_ready(std::uint16_t port, ReadinessTiming timing = {});

// The same wait for a server that says when it listens: the probes start
// when `listening` completes with true, at once rather than at the next
// pause; when it completes with false (the server can no longer say so),
// only the limit ends the wait.
boost::asio::awaitable<Result<void>> wait_until_ready(std::uint16_t port, boost::asio::awaitable<bool> listening,
                                                      ReadinessTiming timing = {});

}  // namespace quillmeadow::supervisor
