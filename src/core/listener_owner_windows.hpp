#pragma once
// The rule over the listeners that the system's TCP tables give, apart from
// reading them. Windows only.

#include "core/listener_owner.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillmeadow::core {

// A listening socket as the TCP tables give it.
struct TcpListener {
    std::array<std::uint8_t, 16> address;  // an IPv4 one as ::ffff:a.b.c.d
    std::uint16_t port;
    std::uint32_t pid;  // the process that owns it
};
// The rule over listeners already read: each one a connection to 127.0.0.1
// reaches must pass `is_users`.
Result<void> check_listeners(std::uint16_t port, const std::vector<TcpListener>& listeners,
                             const std::function<bool(std::uint32_t pid)>& is_users);

}  // namespace quillmeadow::core
