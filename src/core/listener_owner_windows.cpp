// The listeners as Windows shows them: the TCP tables with each listener's
// process, and the user that process runs as.
#include "core/listener_owner_windows.hpp"

#include "core/ipv6.hpp"
#include "core/os_error_windows.hpp"
#include "core/unique_handle_windows.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace quillmeadow::core {

namespace {

using Address = std::array<std::uint8_t, 16>;

constexpr Address mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

// The addresses a connection to 127.0.0.1 can reach a listener on.
constexpr std::array<Address, 3> kReaching{mapped(127, 0, 0, 1), mapped(0, 0, 0, 0), Address{}};

// Far past any real table; a bigger one is not read.
constexpr DWORD kTableMax = 16u << 20;

// One family's listeners with their processes, read whole.
Result<std::vector<unsigned char>> listener_table(ULONG family) {
    std::vector<unsigned char> table(64 * 1024);
    // The table may grow between asking for its size and reading it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(table.size());
        const DWORD status =
            ::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (status == NO_ERROR) {
            table.resize(size);
            return table;
        }
        if (status != ERROR_INSUFFICIENT_BUFFER || size > kTableMax) return make_error(windows_error_text(status));
        table.resize(size + size / 4);
    }
    return make_error("the table of listeners keeps growing");
}

template <class Table, class Row>
void add_rows(const std::vector<unsigned char>& bytes, std::vector<TcpListener>& out,
              TcpListener (*convert)(const Row&)) {
    const auto head = offsetof(Table, table);
    if (bytes.size() < head) return;
    DWORD count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    count = static_cast<DWORD>(std::min<std::size_t>(count, (bytes.size() - head) / sizeof(Row)));
    for (DWORD i = 0; i < count; ++i) {
        Row row;
        std::memcpy(&row, bytes.data() + head + i * sizeof(Row), sizeof row);
        out.push_back(convert(row));
    }
}

// Ports are in the network's order in the table's low 16 bits.
std::uint16_t port_of(DWORD table_port) { return ::ntohs(static_cast<u_short>(table_port)); }

TcpListener from_v4(const MIB_TCPROW_OWNER_PID& row) {
    Address address = mapped(0, 0, 0, 0);
    std::memcpy(&address[12], &row.dwLocalAddr, 4);  // in the network's order already
    return {address, port_of(row.dwLocalPort), row.dwOwningPid};
}

TcpListener from_v6(const MIB_TCP6ROW_OWNER_PID& row) {
    Address address;
    std::memcpy(address.data(), row.ucLocalAddr, 16);
    return {address, port_of(row.dwLocalPort), row.dwOwningPid};
}

// The user a process runs as; nothing when it cannot be read.
struct UserSid {
    alignas(SID) unsigned char bytes[SECURITY_MAX_SID_SIZE];
};

std::optional<UserSid> user_of_token(HANDLE token) {
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    UserSid sid{};
    if (!::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) ||
        !::CopySid(sizeof sid.bytes, sid.bytes, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid))
        return std::nullopt;
    return sid;
}

std::optional<UserSid> user_of_process(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
    const UniqueHandle owned(token);
    return user_of_token(owned.get());
}

std::optional<UserSid> user_of_pid(std::uint32_t pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    return user_of_process(process.get());
}

}  // namespace

Result<void> check_listeners(std::uint16_t port, const std::vector<TcpListener>& listeners,
                             const std::function<bool(std::uint32_t pid)>& is_users) {
    bool found = false;
    for (const auto& listener : listeners) {
        if (listener.port != port ||
            std::find(kReaching.begin(), kReaching.end(), listener.address) == kReaching.end())
            continue;
        if (!is_users(listener.pid)) return another_users_listener(port, "process " + std::to_string(listener.pid));
        found = true;
    }
    if (!found) return nothing_listens(port);
    return {};
}

Result<void> check_own_loopback_listener(std::uint16_t port) {
    const auto user = user_of_process(::GetCurrentProcess());
    if (!user) return make_error("cannot tell the current user: " + last_error_text());
    std::vector<TcpListener> listeners;
    const auto unread = [&](const Error& e) {
        return make_error("cannot read the listeners on 127.0.0.1:" + std::to_string(port) + ": " + e.display());
    };
    auto v4 = listener_table(AF_INET);
    if (!v4) return unread(v4.error());
    add_rows<MIB_TCPTABLE_OWNER_PID>(*v4, listeners, from_v4);
    // A system without IPv6 has no table for it, and no listener there; any
    // other failure leaves a listener on :: unchecked, so the check fails.
    auto v6 = listener_table(AF_INET6);
    if (v6) add_rows<MIB_TCP6TABLE_OWNER_PID>(*v6, listeners, from_v6);
    else if (ipv6_available()) return unread(v6.error());
    // A listener whose owner cannot be read (the system's own, another
    // user's kept from us) is not the user's.
    return check_listeners(port, listeners, [&](std::uint32_t pid) {
        auto owner = user_of_pid(pid);
        return owner && ::EqualSid(const_cast<unsigned char*>(owner->bytes), const_cast<unsigned char*>(user->bytes));
    });
}

}  // namespace quillmeadow::core
