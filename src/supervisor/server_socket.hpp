#pragma once
// The server's listening socket, bound by the shell on 127.0.0.1 at the
// server's port and held until the shell exits. Node serves on it through
// the start-up module, and says on a pipe when it listens; once Node has
// ended, no other program can take the port while the app's pages may still
// ask for it. Where Node cannot take over a socket (Windows), none is held
// and Node listens on the port itself.

#include "core/result.hpp"
#include "supervisor/child_process.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string_view>

namespace quillmeadow::supervisor {

// The variables that name the inherited descriptors for the start-up module.
inline constexpr const char* kServerFdVariable = "QUILLMEADOW_SERVER_FD";
inline constexpr const char* kReadyFdVariable = "QUILLMEADOW_READY_FD";
// What the start-up module writes once the server listens.
inline constexpr std::string_view kListeningReport = "listening\n";

class ServerSocket {
public:
    virtual ~ServerSocket() = default;
    // Passes the socket and the report pipe's write end to the child, with
    // the variables that name them.
    virtual void hand_to(LaunchDescription& launch) = 0;
    // After the spawn, whatever its outcome: the shell's copy of the pipe's
    // write end closes, so the pipe ends when the child has ended.
    virtual void child_started() = 0;
    // True once the server has reported that it listens; false when it no
    // longer can (the pipe ended or said something else first).
    virtual boost::asio::awaitable<bool> listening() = 0;
};

// Binds and listens on 127.0.0.1:`port`; nothing where Node cannot take a
// socket over. The report pipe is read on `io`.
Result<std::unique_ptr<ServerSocket>> hold_server_socket(std::uint16_t port, boost::asio::io_context& io);

}  // namespace quillmeadow::supervisor
