// The listeners as Linux shows them in /proc/net/tcp and /proc/net/tcp6.
#include "supervisor/listener_owner.hpp"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::supervisor {

namespace {

// Compared as text with the table's state column.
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

// The addresses a connection to 127.0.0.1 can reach a listener on.
std::array<std::string, 5> reaching_addresses() {
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    const in_addr any{htonl(INADDR_ANY)};
    in6_addr mapped_loopback{}, mapped_any{};
    // Bytes 10 and 11 at ff make the form ::ffff:a.b.c.d, under which an IPv6 socket that also
    // takes IPv4 appears in tcp6.
    mapped_loopback.s6_addr[10] = mapped_loopback.s6_addr[11] = mapped_any.s6_addr[10] = mapped_any.s6_addr[11] = 0xff;
    std::memcpy(&mapped_loopback.s6_addr[12], &loopback, 4);
    return {table_form(&loopback, 1), table_form(&any, 1), table_form(&in6addr_any, 4),
            table_form(&mapped_loopback, 4), table_form(&mapped_any, 4)};
}

// Cuts the next field off the front of `rest`, treating a run of spaces as one separator. The
// field is a view into the caller's text, not a copy.
std::optional<std::string_view> next_field(std::string_view& rest) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    auto field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// `address` points into the parsed line, so a Listener must not outlive that line or be used after
// it changes.
struct Listener {
    std::string_view address;
    std::uint16_t port;
    unsigned long uid;
};

// "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...": a listening socket's address, port and owner.
std::optional<Listener> parse_listener(std::string_view line) {
    // The uid is the eighth field, so parsing stops there. The table's heading has enough fields
    // too, but falls out at the state test.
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
    // from_chars stops quietly at the first character it cannot use, so both end pointers must
    // reach the end of their fields: "1F90" gives 8080, while "1F9x" is refused.
    if (port_ec != std::errc{} || port_end != port_hex.data() + port_hex.size() || port > 65535 ||
        uid_ec != std::errc{} || uid_end != fields[7].data() + fields[7].size())
        return std::nullopt;
    return Listener{fields[1].substr(0, colon), static_cast<std::uint16_t>(port), uid};
}

}  // namespace

// Succeeds when at least one listener is found and every matching one belongs to `uid`. A table
// that cannot be opened, such as tcp6 without IPv6, simply yields no lines.
Result<void> check_loopback_listener(std::uint16_t port, uid_t uid, const std::filesystem::path& net_dir) {
    const auto reaching = reaching_addresses();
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
            // One foreign listener decides the answer, even after one of the user's own was found:
            // several sockets can listen at the same port on different addresses.
            if (listener->uid != uid) return another_users_listener(port, "uid " + std::to_string(listener->uid));
            found = true;
        }
    }
    if (!found) return nothing_listens(port);
    return {};
}

Result<void> check_own_loopback_listener(std::uint16_t port) { return check_loopback_listener(port, ::geteuid()); }

}  // namespace quillmeadow::supervisor
