#pragma once
// The unspecified address of a family at a port, as the system's socket calls take it.

#include "supervisor/port_choice.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace quillmeadow::supervisor {

inline boost::asio::ip::tcp::endpoint any_address(Family family, std::uint16_t port) {
    namespace ip = boost::asio::ip;
    return {family == Family::v6 ? ip::address(ip::address_v6::any()) : ip::address(ip::address_v4::any()), port};
}

}  // namespace quillmeadow::supervisor
