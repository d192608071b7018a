#pragma once
// The asynchronous task runtime: one io_context served by a small pool of
// worker threads that live as long as the process (children are spawned from
// them, and a child's parent-death signal is tied to the spawning thread).
// The process's waits run on it as asynchronous operations: the server
// child's output and end, the sign-in listeners, the version watch.

#include <boost/asio/io_context.hpp>

namespace quillmeadow::core {

// The runtime's workers; no other thread of the process serves it.
inline constexpr int kRuntimeWorkers = 2;

boost::asio::io_context& runtime();

}  // namespace quillmeadow::core
