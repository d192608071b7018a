#pragma once
// The rule over the kernel's socket tables, apart from where they are read,
// and the check of any host's listeners. Linux only.

#include "core/listener_owner.hpp"

#include <boost/asio/ip/address.hpp>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmeadow::core {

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

}  // namespace quillmeadow::core
