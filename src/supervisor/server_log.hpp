#pragma once
// Copies the server's output lines and its termination into the log.

#include "supervisor/child_process.hpp"

#include <boost/asio/awaitable.hpp>

namespace quillmeadow::supervisor {

// Logs one event; false at the end of the stream.
bool log_server_event(const ChildEvent& event);

// Logs every event of the server's, to the end of its stream.
boost::asio::awaitable<void> log_server_output(std::shared_ptr<ChildEventChannel> events);

}  // namespace quillmeadow::supervisor
