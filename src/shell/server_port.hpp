#pragma once
// The port of the app's own server, as far as the app trusts it: an
// application-wide value that the supervisor announces once the server it
// started listens as the user's own, and withdraws for good when that server
// ends. The access policy, the navigation rules and the page permissions read
// it on every decision, so trust ends with the server: a program that takes
// the port afterwards is a stranger.

#include "shell/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillmeadow::shell {

class ServerPort {
public:
    std::optional<std::uint16_t> port() const {
        std::lock_guard lock(mutex_);
        return port_;
    }
    // Trusts `port` from now on; false (and nothing trusted) once the server has ended.
    bool announce(std::uint16_t port) {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        port_ = port;
        return true;
    }
    // The server has ended: its port is never trusted again. The watchers run
    // once, on the calling thread, when a port was trusted until now.
    void withdraw() {
        std::vector<std::function<void()>> watchers;
        {
            std::lock_guard lock(mutex_);
            if (std::exchange(ended_, true) || !port_) return;
            port_.reset();
            watchers = std::move(watchers_);
        }
        for (auto& watcher : watchers) watcher();
    }
    void on_withdrawn(std::function<void()> watcher) {
        std::lock_guard lock(mutex_);
        watchers_.push_back(std::move(watcher));
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> port_;
    bool ended_ = false;
    std::vector<std::function<void()>> watchers_;
};

// The application's server port value, registered on first use.
inline std::shared_ptr<ServerPort> server_port_value(AppHandle& app) {
    app.values().manage(std::make_shared<ServerPort>());
    return app.values().find<ServerPort>();
}

// The trusted port as far as it is known now.
inline std::optional<std::uint16_t> server_port(AppHandle& app) {
    if (auto port = app.values().find<ServerPort>()) return port->port();
    return std::nullopt;
}

// Where a window's parts ask for the port.
using ServerPortSource = std::function<std::optional<std::uint16_t>()>;

}  // namespace quillmeadow::shell
