#pragma once
// Copies the child's output lines and its termination into the log.

#include "supervisor/child_process.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace quillmeadow::supervisor {

// Logs one event; false at the end of the stream.
bool relay_event(const ChildEvent& event);

// Relays the stream to its end. `on_ended` runs when the child's termination
// arrives (or the stream ends without one), before its record is written.
// Pass `on_ended` as a named value: g++ 12 destroys a temporary passed to a
// coroutine twice.
boost::asio::awaitable<void> relay_output(std::shared_ptr<ChildEventChannel> events, std::function<void()> on_ended);

}  // namespace quillmeadow::supervisor
