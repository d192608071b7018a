#pragma once
// Whether the system has IPv6 at all.

namespace quillmeadow::core {

// False when sockets of the family are not supported; a system that merely
// has no IPv6 address configured still has it.
bool ipv6_available();

}  // namespace quillmeadow::core
