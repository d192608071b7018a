#pragma once
// Whose socket a connection to 127.0.0.1 at a port reaches, as the system's
// socket tables tell. The window is only ever sent to a server of the user's
// own: another user's program that took the port must not be shown, or
// trusted, as the app.

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <boost/asio/ip/address.hpp>
#include <sys/types.h>
#endif

namespace quillmeadow::supervisor {

// Succeeds when something listens where a connection to 127.0.0.1:`port` can
// land (127.0.0.1, 0.0.0.0, :: or ::ffff:127.0.0.1) and every such listener
// is the current user's.
Result<void> check_own_loopback_listener(std::uint16_t port);

// The failures, the same text on every system; `owner` names who it is instead.
Error another_users_listener(std::uint16_t port, const std::string& owner);
// The same for a listener at `where` ("127.0.0.1:3000", "[::1]:3000").
Error another_users_listener_at(const std::string& where, const std::string& owner);
Error nothing_listens(std::uint16_t port);

#ifdef _WIN32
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
#else
// The rule over the kernel's tables (`tcp`, `tcp6` in `net_dir`): every such
// listener belongs to `uid`.
Result<void> check_loopback_listener(std::uint16_t port, uid_t uid,
                                     const std::filesystem::path& net_dir = "/proc/net");
// The rule for a connection to `to`: every listener it can land on belongs
// to `uid`; true when there is one.
Result<bool> check_listeners_at(const boost::asio::ip::address& to, std::uint16_t port, uid_t uid,
                                const std::filesystem::path& net_dir = "/proc/net");
// The rule for every address `host` resolves to, for the current user; no
// error where nothing listens (or the name does not resolve).
Result<void> check_own_listeners_of(const std::string& host, std::uint16_t port);
#endif

}  // namespace quillmeadow::supervisor
