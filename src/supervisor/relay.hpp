#pragma once
// Copies the child's output lines and its termination into the log.

#include "supervisor/child_process.hpp"

#include <boost/asio/awaitable.hpp>

namespace quillmeadow::supervisor {

// Logs one event; false at the end of the stream.
bool relay_event(const ChildEvent& event);

boost::asio::awaitable<void> relay_output(std::shared_ptr<ChildEventChannel> events);

}  // namespace quillmeadow::supervisor
