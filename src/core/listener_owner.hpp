#pragma once
// Whose socket a connection to 127.0.0.1 at a port reaches, as the system's
// socket tables tell. The window is only ever sent to a server of the user's
// own: another user's program that took the port must not be shown, or
// trusted, as the app.

#include "core/result.hpp"

#include <cstdint>
#include <string>

namespace quillmeadow::core {

// Succeeds when something listens where a connection to 127.0.0.1:`port` can
// land (127.0.0.1, 0.0.0.0, :: or ::ffff:127.0.0.1) and every such listener
// is the current user's.
Result<void> check_own_loopback_listener(std::uint16_t port);

// The failures, the same text on every system; `owner` names who it is instead.
Error another_users_listener(std::uint16_t port, const std::string& owner);
// The same for a listener at `where` ("127.0.0.1:3000", "[::1]:3000").
Error another_users_listener_at(const std::string& where, const std::string& owner);
Error nothing_listens(std::uint16_t port);

}  // namespace quillmeadow::core
