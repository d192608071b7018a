#pragma once
// The port the app's own server listens on: an application-wide value, set by
// the supervisor once it has chosen the port, read by the access policy and
// the navigation rules.

#include <cstdint>

namespace quillmeadow::shell {

struct ServerPort {
    std::uint16_t port = 0;
};

}  // namespace quillmeadow::shell
