#pragma once
// The app's server as the supervisor starts it: owns the Node child from its
// start until the shell exits, the socket it serves on, and the claim on the
// port kept for the next start. Exit handling talks to it, and to nothing else of the supervisor.

#include "supervisor/child_process.hpp"
#include "supervisor/preferred_port.hpp"
#include "supervisor/server_socket.hpp"
#include "supervisor/version_folders.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmeadow::supervisor {

// How long the server may take to finish after being asked to end at exit.
inline constexpr std::chrono::milliseconds kExitGrace{2000};

class AppServer {
public:
    // Takes the child over; a handle held until now is released (its
    // process keeps running). A child taken after `stop` is ended at once.
    void adopt(ChildHandle child);
    // Keeps the port's claim as long as the server object lives.
    void keep(PreferredPort claim);
    // Keeps the server's socket, and with it the port, as long as the server
    // object lives: after the child has ended too.
    void keep(std::shared_ptr<ServerSocket> socket);
    // Keeps the server's version folder held as long as the server object lives.
    void keep(VersionHold files);
    // The port was for this start only: what pages stored at its origin in
    // `web_data` is removed once the server has stopped.
    void clear_page_data_at_stop(std::filesystem::path web_data, std::uint16_t port);
    // Asks the child to end (SIGTERM), gives it up to `grace`, then ends its
    // group, and clears the page data it was asked to. Returns at once when
    // there is no child; the wait is never done holding the object, so the
    // supervisor is never blocked by it.
    void stop(std::chrono::milliseconds grace);
    // Whether it holds a child, running or not.
    bool holds_child() const;
    // The child's process id, while it holds one.
    std::optional<pid_t> child_pid() const;

private:
    mutable std::mutex mutex_;
    std::optional<ChildHandle> child_;
    std::optional<PreferredPort> claim_;
    std::shared_ptr<ServerSocket> socket_;
    std::optional<VersionHold> files_;
    std::optional<std::pair<std::filesystem::path, std::uint16_t>> page_data_;
    bool stopped_ = false;
};

}  // namespace quillmeadow::supervisor
