// Node on Windows cannot listen on an inherited socket: it listens on the
// port itself, and the shell waits for it by probing (docs/windows.md).
#include "supervisor/server_socket.hpp"

namespace quillmeadow::supervisor {

Result<std::unique_ptr<ServerSocket>> hold_server_socket(std::uint16_t, boost::asio::io_context&) {
    return std::unique_ptr<ServerSocket>();
}

}  // namespace quillmeadow::supervisor
