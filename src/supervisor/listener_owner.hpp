#pragma once
// Whose socket a connection to 127.0.0.1 at a port reaches, as the kernel's
// socket tables (`/proc/net/tcp`, `/proc/net/tcp6`) tell. The window is only
// ever sent to a server of the user's own: another user's program that took
// the port must not be shown, or trusted, as the app.

#include "core/result.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace quillmeadow::supervisor {

// Succeeds when something listens where a connection to 127.0.0.1:`port` can
// land (127.0.0.1, 0.0.0.0, :: or ::ffff:127.0.0.1) and every such listener
// belongs to `uid`.
Result<void> check_loopback_listener(std::uint16_t port, uid_t uid,
                                     const std::filesystem::path& net_dir = "/proc/net");

}  // namespace quillmeadow::supervisor
