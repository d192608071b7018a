#pragma once
// Choosing the server port: random draws first, then ports the system assigns;
// a port is taken only when it is free for TCP and UDP on :: and 0.0.0.0
// (on 0.0.0.0 alone where the system has no IPv6).

#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmeadow::supervisor {

enum class Proto { tcp, udp };
enum class Family { v6, v4 };

// The port a socket of the family could bind on the unspecified address (a
// listening one for TCP; port 0 lets the system choose); nothing when it could
// not. The socket is closed again.
std::optional<std::uint16_t> bindable_port(Proto proto, Family family, std::uint16_t port);

// Whether all four bind tests pass for `port`: TCP and UDP on :: and 0.0.0.0.
bool port_free(std::uint16_t port);

// Draws a port from [low, high).
using PortDraw = std::function<std::uint16_t(std::uint16_t low, std::uint16_t high)>;
std::uint16_t random_draw(std::uint16_t low, std::uint16_t high);

Result<std::uint16_t> choose_port(const PortDraw& draw = random_draw);

}  // namespace quillmeadow::supervisor
