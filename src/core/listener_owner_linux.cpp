// The listeners as Linux shows them in /proc/net/tcp and /proc/net/tcp6.
#include "core/listener_owner_linux.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmeadow::core {

namespace {

constexpr std::string_view kListen = "0A";
// The kernel's lines are short; a longer one is not a socket line.
constexpr std::size_t kLineMax = 512;

// An address as the tables write it: each 32-bit word in the host's order, in hex.
std::string table_form(const void* address, std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word;
        std::memcpy(&word, static_cast<const unsigned char*>(address) + 4 * i, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        out += hex;
    }
    return out;
}

// The addresses a connection to `to` can reach a listener on: the address
// itself and the wildcards of its family; for IPv4, the same in IPv6's mapped
// form (a dual-stack socket).
std::vector<std::string> reaching_addresses(const boost::asio::ip::address& to) {
    if (to.is_v6()) {
        const auto bytes = to.to_v6().to_bytes();
        return {table_form(bytes.data(), 4), table_form(&in6addr_any, 4)};
    }
    const auto v4 = to.to_v4().to_bytes();
    const in_addr any{htonl(INADDR_ANY)};
    in6_addr mapped{}, mapped_any{};
    mapped.s6_addr[10] = mapped.s6_addr[11] = mapped_any.s6_addr[10] = mapped_any.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], v4.data(), 4);
    return {table_form(v4.data(), 1), table_form(&any, 1), table_form(&in6addr_any, 4), table_form(&mapped, 4),
            table_form(&mapped_any, 4)};
}

std::optional<std::string_view> next_field(std::string_view& rest) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    auto field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

struct Listener {
    std::string_view address;
    std::uint16_t port;
    unsigned long uid;
};

// "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...": a listening socket's address, port and owner.
std::optional<Listener> parse_listener(std::string_view line) {
    std::array<std::string_view, 8> fields;
    for (auto& field : fields) {
        auto next = next_field(line);
        if (!next) return std::nullopt;
        field = *next;
    }
    if (fields[3] != kListen) return std::nullopt;
    const auto colon = fields[1].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port_hex = fields[1].substr(colon + 1);
    unsigned port = 0;
    unsigned long uid = 0;
    auto [port_end, port_ec] = std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16);
    auto [uid_end, uid_ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (port_ec != std::errc{} || port_end != port_hex.data() + port_hex.size() || port > 65535 ||
        uid_ec != std::errc{} || uid_end != fields[7].data() + fields[7].size())
        return std::nullopt;
    return Listener{fields[1].substr(0, colon), static_cast<std::uint16_t>(port), uid};
}

}  // namespace

Result<bool> check_listeners_at(const boost::asio::ip::address& to, std::uint16_t port, uid_t uid,
                                const std::filesystem::path& net_dir) {
    const auto reaching = reaching_addresses(to);
    bool found = false;
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream in(net_dir / table);
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > kLineMax) continue;
            const auto listener = parse_listener(line);
            if (!listener || listener->port != port ||
                std::find(reaching.begin(), reaching.end(), listener->address) == reaching.end())
                continue;
            if (listener->uid != uid) {
                const std::string where = to.is_v6() ? "[" + to.to_string() + "]" : to.to_string();
                return another_users_listener_at(where + ":" + std::to_string(port), "uid " + std::to_string(listener->uid));
            }
            found = true;
        }
    }
    return found;
}

Result<void> check_loopback_listener(std::uint16_t port, uid_t uid, const std::filesystem::path& net_dir) {
    auto found = check_listeners_at(boost::asio::ip::address_v4::loopback(), port, uid, net_dir);
    if (!found) return found.error();
    if (!*found) return nothing_listens(port);
    return {};
}

Result<void> check_own_listeners_of(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};  // nothing to reach there
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        boost::asio::ip::address address;
        if (a->ai_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            address = boost::asio::ip::address_v4(ntohl(in.s_addr));
        } else if (a->ai_family == AF_INET6) {
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, bytes.size());
            address = boost::asio::ip::address_v6(bytes);
        } else {
            continue;
        }
        if (auto checked = check_listeners_at(address, port, ::geteuid()); !checked) return checked.error();
    }
    return {};
}

Result<void> check_own_loopback_listener(std::uint16_t port) { return check_loopback_listener(port, ::geteuid()); }

}  // namespace quillmeadow::core
