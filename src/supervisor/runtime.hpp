#pragma once
// The asynchronous task runtime: one io_context served by a small pool of
// worker threads that live as long as the process (children are spawned from
// them, and a child's parent-death signal is tied to the spawning thread).

#include <boost/asio/io_context.hpp>

namespace quillmeadow::supervisor {

boost::asio::io_context& runtime();

}  // namespace quillmeadow::supervisor
