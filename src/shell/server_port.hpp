#pragma once
// The port the app's own server listens on: an application-wide value, set by
// the supervisor once it has chosen the port, read by the access policy and
// the navigation rules.

#include "shell/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmeadow::shell {

struct ServerPort {
    std::uint16_t port = 0;
};

// The port as far as it is known now.
inline std::optional<std::uint16_t> server_port(AppHandle& app) {
    if (auto port = app.values().find<ServerPort>()) return port->port;
    return std::nullopt;
}

// Where a window's parts ask for the port: known once the supervisor has chosen it.
using ServerPortSource = std::function<std::optional<std::uint16_t>()>;

}  // namespace quillmeadow::shell
