// Whose listener a connection to 127.0.0.1 reaches, on Windows: the rule over
// table rows as fixtures, then the system's own tables.
#include "core/listener_owner_windows.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

using namespace quillmeadow::core;
namespace asio = boost::asio;

namespace {

using Address = std::array<std::uint8_t, 16>;

Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

// Made-up process ids: the rule is given its rows and its test of ownership, so neither process
// has to exist.
constexpr std::uint32_t kOurs = 1000, kTheirs = 1001;

// Which process the system's table says owns the listener on 127.0.0.1:`port`.
std::optional<DWORD> owner_in_table(std::uint16_t port) {
    // 64 KiB; a table that needs more makes the call fail, and the answer is then empty.
    std::vector<unsigned char> table(1 << 16);
    DWORD size = static_cast<DWORD>(table.size());
    if (::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
        return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    // The table holds ports in network byte order, so they are swapped before comparing: port
    // 15327 (0x3BDF) reads as 57147 (0xDF3B) on a little-endian machine.
    for (DWORD i = 0; i < rows->dwNumEntries; ++i)
        if (::ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == port) return rows->table[i].dwOwningPid;
    return std::nullopt;
}

}  // namespace

TEST(WindowsListenerOwner, EveryListenerAConnectionTo127001CanReachMustBeTheUsers) {
    const Address any6{}, loop6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        std::vector<TcpListener> listeners;
        std::string error;  // empty: ours
    } cases[] = {
        {"ours on 127.0.0.1", {{v4(127, 0, 0, 1), 15327, kOurs}}, ""},
        {"ours on 0.0.0.0", {{v4(0, 0, 0, 0), 15327, kOurs}}, ""},
        {"ours on ::", {{any6, 15327, kOurs}}, ""},
        {"another user's on 127.0.0.1", {{v4(127, 0, 0, 1), 15327, kTheirs}},
         "the server on 127.0.0.1:15327 belongs to another user (process 1001)"},
        {"ours beside another user's wildcard", {{v4(127, 0, 0, 1), 15327, kOurs}, {any6, 15327, kTheirs}},
         "the server on 127.0.0.1:15327 belongs to another user (process 1001)"},
        {"another user's on ::1, another address or another port do not count",
         {{v4(127, 0, 0, 1), 15327, kOurs}, {loop6, 15327, kTheirs}, {v4(127, 0, 0, 2), 15327, kTheirs},
          {v4(127, 0, 0, 1), 15328, kTheirs}},
         ""},
        {"nothing listening", {{v4(127, 0, 0, 1), 15328, kOurs}},
         "nothing listens on 127.0.0.1:15327 any more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the port and the rows vary between cases; the lambda stands in for the system's
        // answer about a process's user.
        auto r = check_listeners(15327, c.listeners, [](std::uint32_t pid) { return pid == kOurs; });
        // Success is turned into an empty text, so one comparison covers both outcomes.
        EXPECT_EQ(r ? "" : r.error().display(), c.error);
    }
}

TEST(WindowsListenerOwner, ReadsTheSystemsTables) {
    asio::io_context io;
    asio::ip::tcp::acceptor gone(io, {asio::ip::address_v4::loopback(), 0});
    // Port 0 let the system choose a free port. It has to be read before close(), after which the
    // acceptor has no endpoint to ask.
    const auto closed = gone.local_endpoint().port();
    gone.close();
    auto nothing = check_own_loopback_listener(closed);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().display(), "nothing listens on 127.0.0.1:" + std::to_string(closed) + " any more");

    asio::ip::tcp::acceptor ours(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::acceptor wildcard(io, {asio::ip::address_v6::any(), 0});  // from the IPv6 table
    // The table is asked first whom it names for a listener known to be ours, because the checks
    // at the end mean something only where it names this process.
    const auto owner = owner_in_table(ours.local_endpoint().port());
    ASSERT_TRUE(owner) << "our listener is missing from the table";
    if (*owner != ::GetCurrentProcessId()) {
        // A listener whose process the table does not name is no one's we can vouch for.
        for (const auto port : {ours.local_endpoint().port(), wildcard.local_endpoint().port()}) {
            auto refused = check_own_loopback_listener(port);
            ASSERT_FALSE(refused);
            // Both ports are expected to be refused with the same process id, the one found in the
            // IPv4 table.
            EXPECT_EQ(refused.error().display(), "the server on 127.0.0.1:" + std::to_string(port) +
                                                     " belongs to another user (process " + std::to_string(*owner) + ")");
        }
        // GTEST_SKIP leaves the test here, so the two checks below run only where the table names
        // this process.
        GTEST_SKIP() << "this system's table names process " << *owner << " as our listener's, not ours ("
                     << ::GetCurrentProcessId() << "): it does not tell whose a listener is";
    }
    EXPECT_TRUE(check_own_loopback_listener(ours.local_endpoint().port()));
    // This listener is bound to :: alone, so it is found only if the IPv6 table is read as well.
    EXPECT_TRUE(check_own_loopback_listener(wildcard.local_endpoint().port()));
}
