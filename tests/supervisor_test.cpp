#include "core/ipv6.hpp"
#include "core/runtime.hpp"
#include "fakes.hpp"
#include "shell/policy/app_origins.hpp"
#include "supervisor/port_choice.hpp"
#include "supervisor/preferred_port.hpp"
#include "supervisor/readiness.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/supervisor.hpp"
#include "supervisor/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#ifndef _WIN32
#include "core/listener_owner_linux.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <memory>
#include <thread>

using namespace quillmeadow;
using namespace quillmeadow::supervisor;
using quillmeadow::core::runtime;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Holds a socket bound to a port on the unspecified address until destroyed;
// port 0 takes one the system picks, which no other test is handed while it is
// held. A TCP socket held without listening keeps the port free of servers:
// connecting there is refused.
struct Occupied {
    // Declared before the sockets, so it is destroyed after them; both sockets refer to it for as
    // long as they live.
    asio::io_context io;
    // Exactly one of tcp and udp is filled, chosen by proto. listen() dereferences tcp, so it may
    // be called on a TCP holder only.
    std::optional<asio::ip::tcp::acceptor> tcp;
    std::optional<asio::ip::udp::socket> udp;
    std::uint16_t port = 0;
    Occupied(Proto proto, Family family, std::uint16_t wanted = 0, bool listening = true) {
        const bool v6 = family == Family::v6;
        const asio::ip::address any = v6 ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::address(asio::ip::address_v4::any());
        boost::system::error_code ec;
        if (proto == Proto::tcp) {
            tcp.emplace(io, v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4());
            if (v6) tcp->set_option(asio::ip::v6_only(true));  // leave the IPv4 side to the test
            tcp->bind({any, wanted}, ec);
            // Read back from the socket rather than copied from wanted, since with wanted 0 the
            // number is known only after the bind.
            port = tcp->local_endpoint().port();
            if (listening) listen();
        } else {
            udp.emplace(io, v6 ? asio::ip::udp::v6() : asio::ip::udp::v4());
            if (v6) udp->set_option(asio::ip::v6_only(true));
            udp->bind({any, wanted}, ec);
            port = udp->local_endpoint().port();
        }
        // A failed bind is recorded as a test failure but does not end the constructor: the ASSERT
        // macros return from their function, which a constructor does not allow.
        EXPECT_FALSE(ec) << ec.message();
    }
    // Separate from the constructor so that a test can hold a port silently first and start
    // answering on it later.
    void listen() { tcp->listen(16); }
};

// The answer is a snapshot: nothing holds the port afterwards. With p 0 the four checks would each
// ask the system for a port of its own, so callers pass a concrete number.
bool free_everywhere(std::uint16_t p) {
    return bindable_port(Proto::tcp, Family::v6, p) && bindable_port(Proto::tcp, Family::v4, p) &&
           bindable_port(Proto::udp, Family::v6, p) && bindable_port(Proto::udp, Family::v4, p);
}

// A port free for TCP and UDP on both families right now, one the system
// picks: tests running at the same time are not handed the same one.
std::uint16_t free_port() {
    // The system picks a number that is free for TCP on IPv4; the same number may still be taken
    // for UDP or on IPv6, and then another is drawn.
    for (int attempt = 0; attempt < 100; ++attempt)
        if (auto p = bindable_port(Proto::tcp, Family::v4, 0); p && free_everywhere(*p)) return *p;
    // 0 is not a port a server can be reached on, so it can stand for a search that failed 100
    // times.
    return 0;
}

// Holds a port taken for UDP on `family` and free for TCP.
std::unique_ptr<Occupied> taken_for_udp(Family family) {
    // The system picks the UDP port without regard to TCP, so the number can turn out to be in use
    // there. Such a holder is released at the end of its round, before the next is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The UDP socket is bound before TCP is checked, so the port stays taken from the check
        // until the caller drops the holder.
        auto udp = std::make_unique<Occupied>(Proto::udp, family);
        if (bindable_port(Proto::tcp, Family::v6, udp->port) && bindable_port(Proto::tcp, Family::v4, udp->port)) return udp;
    }
    // Callers must test for null before reading the port.
    return nullptr;
}

#ifndef _WIN32
// Makes this process a system without IPv6: socket(AF_INET6, ...) fails with
// EAFNOSUPPORT, as on a kernel started with ipv6.disable=1.
bool forbid_ipv6_sockets() {
    // The two numbers in a jump are how many instructions to skip when the comparison holds and
    // when it does not. A foreign architecture skips 4 and a call other than socket skips 2, both
    // landing on ALLOW. For socket with AF_INET6 the last jump skips 1, over ALLOW to the errno
    // return. On a processor other than x86-64 the filter therefore lets everything through. The
    // architecture is compared first because call numbers differ between architectures.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so the order
    // matters. An installed filter cannot be taken off again, so this belongs in a process that is
    // about to end.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// Starts the coroutine on the shared runtime and blocks the calling thread, which must therefore
// not be one the runtime needs to finish the task. On the time-out the task is not cancelled; the
// caller merely stops waiting for it.
template <class T>
T run_task(asio::awaitable<T> task) {
    auto f = asio::co_spawn(runtime(), std::move(task), asio::use_future);
    // A task that hangs fails its test here instead of hanging it.
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        throw std::runtime_error("the task did not end within 30 s");
    // Hands over the result, or rethrows the exception the coroutine ended with. It also serves
    // tasks that return nothing.
    return f.get();
}

}  // namespace

// Runs once with the UDP port held on IPv4 and once on IPv6. TCP is free on that port both times,
// so a chooser that looked at TCP alone would accept it.
TEST(PortChoice, APortTakenForUdpOnEitherAddressIsNeverChosen) {
    for (Family family : {Family::v4, Family::v6}) {
        const auto udp = taken_for_udp(family);
        ASSERT_TRUE(udp);
        const std::uint16_t taken = udp->port;
        // Found while the UDP holder is alive, so it cannot be the taken port.
        const std::uint16_t second = free_port();
        ASSERT_NE(second, 0);
        int draws = 0;
        auto port = choose_port([&](std::uint16_t low, std::uint16_t high) {
            // The bounds are those the chooser asks for. The numbers returned here come from the
            // system and may lie outside them, so the test relies on the draw being taken as it
            // is.
            EXPECT_EQ(low, 15000);
            EXPECT_EQ(high, 25000);
            // The first draw gives the taken port and later ones the free port. Two draws in total
            // show that the first was tried and refused, and that the second was accepted without
            // another look.
            return ++draws == 1 ? taken : second;
        });
        ASSERT_TRUE(port);
        EXPECT_EQ(*port, second);
        EXPECT_EQ(draws, 2);
    }
}

TEST(PortChoice, AllRandomDrawsTakenFallsThroughToTheSystemPort) {
    const Occupied tcp(Proto::tcp, Family::v4);
    const std::uint16_t taken = tcp.port;
    int draws = 0;
    auto port = choose_port([&](std::uint16_t, std::uint16_t) {
        ++draws;
        return taken;
    });
    ASSERT_TRUE(port);
    EXPECT_EQ(draws, 10);
    EXPECT_NE(*port, taken);
    EXPECT_TRUE(bindable_port(Proto::udp, Family::v4, *port));
}

// A system without IPv6, made by a seccomp filter: Linux.
#ifndef _WIN32
TEST(PortChoice, ASystemWithoutIpv6StillGetsAPort) {
    const Occupied tcp(Proto::tcp, Family::v4);
    const std::uint16_t taken = tcp.port;
    const std::uint16_t free = free_port();
    ASSERT_NE(free, 0);
    // Checked in a child, which the filter confines; its exit status says what failed.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (!forbid_ipv6_sockets()) ::_exit(10);
        if (core::ipv6_available()) ::_exit(11);
        auto drawn = choose_port([&](std::uint16_t, std::uint16_t) { return free; });
        if (!drawn || *drawn != free) ::_exit(12);
        auto assigned = choose_port([&](std::uint16_t, std::uint16_t) { return taken; });
        if (!assigned || *assigned == taken) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(core::ipv6_available());
}
#endif

// The preferred port: how each state of the record decides this start's port
// and what is recorded for the next.
TEST(PreferredPort, TheRecordDecidesThePortAndIsReplacedOnlyWhenItIsNotGood) {
    // The port the draw callback returns in each case. A result equal to it means the record was
    // not used, a result equal to kept means it was.
    const std::uint16_t drawn = free_port();
    ASSERT_NE(drawn, 0);
    // Lives through the whole table, so the port in the record stays taken while its case runs.
    const Occupied taken(Proto::tcp, Family::v4);
    const std::uint16_t kept = free_port();
    struct Case {
        const char* name;
        std::optional<std::string> record;  // none: no file
        std::uint16_t expected;
        // A taken port leaves the record alone, so a later start can return to it when it is free
        // again. A missing or damaged record is overwritten with the drawn port. 70000 counts as
        // damaged since ports end at 65535, and a good number followed by extra bytes is damaged
        // too.
        std::string recorded_after;
    } cases[] = {
        {"no record", std::nullopt, drawn, std::to_string(drawn) + "\n"},
        {"a good record", std::to_string(kept) + "\n", kept, std::to_string(kept) + "\n"},
        {"the recorded port taken", std::to_string(taken.port) + "\n", drawn, std::to_string(taken.port) + "\n"},
        {"damaged: text", "port\n", drawn, std::to_string(drawn) + "\n"},
        {"damaged: out of range", "70000\n", drawn, std::to_string(drawn) + "\n"},
        {"damaged: zero", "0\n", drawn, std::to_string(drawn) + "\n"},
        {"damaged: empty", "", drawn, std::to_string(drawn) + "\n"},
        {"damaged: trailing bytes", std::to_string(kept) + "\nx", drawn, std::to_string(drawn) + "\n"},
        {"damaged: too long", std::string(4096, '1'), drawn, std::to_string(drawn) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::TempDir dir;
        fakes::LogCapture log;
        const auto folder = dir.path / "app";
        // Without a record the folder is not created either, so that case also shows claim making
        // it. An empty string is a different case: the file exists with no bytes.
        if (c.record) {
            fs::create_directories(folder);
            // Binary mode keeps the newline a single byte on Windows too. The temporary stream
            // closes at the end of the statement, so the bytes are on file before claim runs.
            std::ofstream(folder / "server-port", std::ios::binary) << *c.record;
        }
        auto preferred = PreferredPort::claim(folder);
        ASSERT_TRUE(preferred);
        auto port = choose_server_port(&*preferred, [&](std::uint16_t, std::uint16_t) { return drawn; });
        ASSERT_TRUE(port);
        EXPECT_EQ(*port, c.expected);
        EXPECT_EQ(fakes::slurp(folder / "server-port"), c.recorded_after);
        // A damaged record is said to be replaced; a missing one is a first start.
        const std::string replaced = "[quillmeadow_desktop_lib][WARN] the record of the app's usual port could not be used: replaced";
        const auto lines = log.lines();
        // The case's name decides how many warnings are expected: a new damaged case must have a
        // name that starts with "damaged", and the others must not.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), replaced), std::string(c.name).starts_with("damaged") ? 1 : 0);
#ifndef _WIN32  // file modes; on Windows the folder's access list (private_dir_windows_test)
        // Holds as well for the cases where the test made the folder with default permissions, so
        // claim has to narrow an existing folder.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
        // A record left as it was keeps the mode the test's own stream gave it, so the mode is
        // checked only where the file was written anew.
        if (c.recorded_after != c.record) {
            EXPECT_EQ(fs::status(folder / "server-port").permissions() & (fs::perms::group_all | fs::perms::others_all),
                      fs::perms::none);
        }
#endif
    }
}

// Descriptor limits and the kernel's socket tables: Linux.
#ifndef _WIN32
TEST(PreferredPort, ARecordOrLockThatIsNoPlainFileIsMadeAnewAndSaidSo) {
    const std::uint16_t drawn = free_port();
    ASSERT_NE(drawn, 0);
    const std::string record_line = "[quillmeadow_desktop_lib][WARN] the record of the app's usual port could not be used: replaced";
    const std::string lock_line = "[quillmeadow_desktop_lib][WARN] the lock of the app's usual port was no plain file: made anew";
    struct Case {
        const char* name;
        // Puts the obstacle into the folder before the claim. Opening a pipe for reading the
        // ordinary way waits for a writer, and none comes here, so the pipe cases also show that
        // the claim and the reading do not wait.
        std::function<void(const fs::path&)> plant;
        std::string logged;
    } cases[] = {
        {"a pipe as the record", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "server-port").c_str(), 0600), 0); }, record_line},
        {"a folder as the record", [](const fs::path& d) { fs::create_directory(d / "server-port"); }, record_line},
        {"a pipe as the lock", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "server-port.lock").c_str(), 0600), 0); }, lock_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::TempDir dir;
        fakes::LogCapture log;
        fs::permissions(dir.path, fs::perms::owner_all);
        c.plant(dir.path);
        auto preferred = PreferredPort::claim(dir.path);
        ASSERT_TRUE(preferred);
        auto port = choose_server_port(&*preferred, [&](std::uint16_t, std::uint16_t) { return drawn; });
        ASSERT_TRUE(port);
        // The whole log is compared: a bad record must not bring a warning about the lock, nor a
        // bad lock one about the record.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
        EXPECT_TRUE(fs::is_regular_file(dir.path / "server-port.lock"));
        // The obstacle at the record's name has given way to a plain file. With a pipe as the lock
        // there was no record at all, and it is written as on a first start.
        EXPECT_EQ(fakes::slurp(dir.path / "server-port"), std::to_string(drawn) + "\n");
    }
}

TEST(PreferredPort, OneInstanceAtATimeHoldsItAndAnUnreadableRecordIsReplaced) {
    fakes::TempDir dir;
    auto first = PreferredPort::claim(dir.path);
    ASSERT_TRUE(first);
    // Another instance neither gets it nor touches the record, not even one
    // out of descriptors.
    EXPECT_FALSE(PreferredPort::claim(dir.path));
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // dup returns the lowest free descriptor number. If 0 to 6 are open it gives 7, and a
        // limit of 7 allows the numbers 0 to 6, so after the close nothing further can be opened.
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit none = saved;
        // Only the soft limit is lowered; an unprivileged process can raise it again as far as the
        // unchanged hard limit.
        none.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        // Kept in a variable and checked after the limit is restored, so that reporting a failure
        // does not itself run out of descriptors.
        const bool claimed = PreferredPort::claim(dir.path).has_value();
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_FALSE(claimed);
        // Failing to open the lock must not be taken for a lock that is no plain file, which would
        // be made anew. A new lock file beside the one still held could let two instances hold the
        // port.
        EXPECT_TRUE(fs::exists(dir.path / "server-port.lock"));
        EXPECT_FALSE(PreferredPort::claim(dir.path));
    }
    const std::uint16_t drawn = free_port();
    // With a null claim the draw decides alone and nothing is recorded, which is how an instance
    // that did not get the claim chooses.
    auto port = choose_server_port(nullptr, [&](std::uint16_t, std::uint16_t) { return drawn; });
    ASSERT_TRUE(port);
    EXPECT_FALSE(fs::exists(dir.path / "server-port"));
    { auto moved = std::move(*first); }  // released with its holder
    // The claim went with the move and ended with the inner block, although first itself is still
    // in scope. A moved-from object that kept the lock would make this claim fail.
    auto second = PreferredPort::claim(dir.path);
    ASSERT_TRUE(second);
    std::ofstream(dir.path / "server-port") << drawn << "\n";
    // Root ignores file modes, so the refused read is checked for other users only.
    fs::permissions(dir.path / "server-port", fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_FALSE(second->read_record().port);  // root reads it all the same
    }
    // Succeeds although the old file can be neither read nor written by its owner: it is replaced,
    // not refused.
    ASSERT_TRUE(second->record(drawn));
    EXPECT_EQ(second->read_record().port, drawn);
    // A folder that cannot be made gives no claim: the usual choice then.
    std::ofstream(dir.path / "file") << "x";
    // A regular file stands where the parent folder would have to be, so the folder cannot be
    // created.
    EXPECT_FALSE(PreferredPort::claim(dir.path / "file" / "app"));
}

// The kernel's tables as fixtures: which listeners on the port count, and whose they are.
TEST(ListenerOwner, EveryListenerAConnectionTo127001CanReachMustBeTheUsers) {
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const auto v4 = [](const char* address, const char* state, int uid) {
        return std::string("   0: ") + address + ":3BDF 00000000:0000 " + state +
               " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 4242 1 0 100 0 0 10 0\n";
    };
    const auto v6 = [](const char* address, int uid) {
        return std::string("   0: ") + address + ":3BDF 00000000000000000000000000000000:0000 0A" +
               " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 4243 1 0 100 0 0 10 0\n";
    };
    const std::string any6 = "00000000000000000000000000000000", mapped = "0000000000000000FFFF00000100007F",
                      loop6 = "00000000000000000000000001000000";
    struct Case {
        const char* name;
        std::string tcp, tcp6;
        std::string error;  // empty: ours
    } cases[] = {
        {"ours on 127.0.0.1", v4("0100007F", "0A", 1000), "", ""},
        {"ours on 0.0.0.0", v4("00000000", "0A", 1000), "", ""},
        {"ours on ::", "", v6(any6.c_str(), 1000), ""},
        {"another user's on 127.0.0.1", v4("0100007F", "0A", 1001), "",
         "the server on 127.0.0.1:15327 belongs to another user (uid 1001)"},
        {"ours beside another user's wildcard", v4("0100007F", "0A", 1000) + v4("00000000", "0A", 1001), "",
         "the server on 127.0.0.1:15327 belongs to another user (uid 1001)"},
        {"another user's on ::ffff:127.0.0.1", v4("0100007F", "0A", 1000), v6(mapped.c_str(), 0),
         "the server on 127.0.0.1:15327 belongs to another user (uid 0)"},
        {"another user's on ::ffff:0.0.0.0", "", v6("0000000000000000FFFF000000000000", 1001),
         "the server on 127.0.0.1:15327 belongs to another user (uid 1001)"},
        {"another user's on ::1 or a connection of theirs do not count",
         v4("0100007F", "0A", 1000) + v4("0100007F", "01", 1001), v6(loop6.c_str(), 1001), ""},
        {"nothing listening", v4("0100007F", "01", 1000), "", "nothing listens on 127.0.0.1:15327 any more"},
        {"lines that are not the kernel's", "garbage\n   0: 0100007F:XYZ 0 0A 0 0 0 1001\n" + std::string(600, 'x') + "\n",
         "", "nothing listens on 127.0.0.1:15327 any more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::TempDir dir;
        std::ofstream(dir.path / "tcp") << head << c.tcp;
        std::ofstream(dir.path / "tcp6") << head << c.tcp6;
        auto r = core::check_loopback_listener(15327, 1000, dir.path);
        EXPECT_EQ(r ? "" : r.error().display(), c.error);
    }
}

TEST(ListenerOwner, ReadsTheRealTables) {
    const Occupied listener(Proto::tcp, Family::v4);
    EXPECT_TRUE(core::check_loopback_listener(listener.port, ::geteuid()));
    auto r = core::check_loopback_listener(listener.port, ::geteuid() + 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the server on 127.0.0.1:" + std::to_string(listener.port) +
                                       " belongs to another user (uid " + std::to_string(::geteuid()) + ")");
}
#endif

TEST(ServerTrust, TheOriginOfAUrlIsItsSchemeHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:15327/notes?id=1#top", "http://127.0.0.1:15327"},
        {"app://localhost/", "app://localhost"},
        {"http://user:secret@localhost:3000/x", "http://localhost:3000"},
        {"https://example.com", "https://example.com"},
        {"about:blank", ""},
        {"data:text/html,hi", ""},
        {"not a url", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(shell::origin_of(url), origin) << url;
}

TEST(ServerTrust, AServersOriginIsTheAppsFromItsAnnouncementUntilTheServerEnds) {
    shell::AppOrigins trusted;
    int withdrawn = 0;
    trusted.on_server_withdrawn([&] { ++withdrawn; });
    const std::string server = "http://127.0.0.1:15327";
    EXPECT_EQ(trusted.server_port(), std::nullopt);
    EXPECT_FALSE(trusted.is_app_origin(server + "/"));
    EXPECT_EQ(trusted.all(), std::vector<std::string>{"app://localhost"});
    EXPECT_TRUE(trusted.announce_server(15327));
    EXPECT_EQ(trusted.server_port(), 15327);
    EXPECT_TRUE(trusted.is_app_origin(server + "/notes?id=1"));
    EXPECT_TRUE(trusted.is_server(server));
    EXPECT_FALSE(trusted.is_server("app://localhost"));
    EXPECT_EQ(trusted.server_url(), server + "/");
    EXPECT_TRUE(trusted.is_server_origin(server));
    EXPECT_TRUE(trusted.is_app_origin(server + "/notes#top"));
    EXPECT_TRUE(trusted.is_app_origin("app://localhost/#top"));
    for (const auto* almost : {"http://127.0.0.1:15327/", "http://127.0.0.1:015327", "HTTP://127.0.0.1:15327"})
        EXPECT_FALSE(trusted.is_server_origin(almost)) << almost;  // a frame's origin is the server's exactly
    // Another port, however its digits are written: past 65535 (15327 + 65536), a leading zero, none.
    for (const auto* other : {"http://127.0.0.1:80863/", "http://127.0.0.1:015327/", "http://127.0.0.1/",
                              "http://127.0.0.1:/", "http://user@127.0.0.1:15327/", "https://127.0.0.1:15327/"}) {
        EXPECT_FALSE(trusted.is_app_origin(other)) << other;
        EXPECT_FALSE(trusted.is_server(other)) << other;
    }
    EXPECT_EQ(trusted.all(), (std::vector<std::string>{"app://localhost", server}));
    trusted.withdraw_server();
    trusted.withdraw_server();
    EXPECT_EQ(trusted.server_port(), std::nullopt);
    EXPECT_FALSE(trusted.is_app_origin(server + "/"));
    EXPECT_TRUE(trusted.is_app_origin("app://localhost/"));  // the front-end stays the app's
    EXPECT_EQ(withdrawn, 1);
    EXPECT_FALSE(trusted.announce_server(15327));  // for good
    EXPECT_EQ(trusted.server_port(), std::nullopt);
    // A server that ends before it is shown is never trusted, and nobody is told.
    shell::AppOrigins early;
    early.on_server_withdrawn([&] { ++withdrawn; });
    early.withdraw_server();
    EXPECT_FALSE(early.announce_server(15327));
    EXPECT_EQ(withdrawn, 1);
}

// A reserved port sits between unknown and trusted: the page may reach it, but it is no app origin
// until it is announced.
TEST(ServerTrust, AReservedPortIsReachableButNotTrustedUntilAnnouncedAndNeitherOnceTheServerEnds) {
    const std::string server = "http://127.0.0.1:15327";
    // Both rounds end in the same state; they differ in whether the withdrawal callback runs.
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced" : "ended before it listened");
        shell::AppOrigins origins;
        int changes = 0, withdrawn = 0;
        origins.on_reachable_changed([&] { ++changes; });
        origins.on_server_withdrawn([&] { ++withdrawn; });
        origins.reserve_server(15327);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(origins.reachable(), (std::vector<std::string>{"app://localhost", server}));
        EXPECT_FALSE(origins.is_app_origin(server + "/"));  // reachable, not trusted
        if (announced) {
            EXPECT_TRUE(origins.announce_server(15327));
            // Announcing leaves the reachable list as the reservation made it, so it brings no
            // change notice.
            EXPECT_EQ(origins.reachable(), (std::vector<std::string>{"app://localhost", server}));
        }
        origins.withdraw_server();
        // One notice for the reservation and one for the withdrawal, in both rounds.
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(withdrawn, announced ? 1 : 0);
        EXPECT_EQ(origins.reachable(), std::vector<std::string>{"app://localhost"});
        origins.reserve_server(15327);  // too late: nothing is reachable again
        EXPECT_EQ(origins.reachable(), std::vector<std::string>{"app://localhost"});
        // The refused reservation sends no notice either, so the count stays at 2.
        EXPECT_EQ(changes, 2);
    }
}

TEST(SupervisorText, DecodesChildLines) {
    // White space is cut from the end only; indentation stays. In malformed UTF-8, E2 82 is a
    // valid beginning cut short and gives a single U+FFFD for its two bytes, whereas F0 80 cannot
    // begin a character, so the three bytes F0 80 80 give one each.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ready\r\n", "Ready"},
        {"\n", ""},
        {"", ""},
        {"  indented  \n", "  indented"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
        {"two \xe2\x82 bad", "two \xEF\xBF\xBD bad"},               // truncated sequence: one U+FFFD
        {"\xf0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong lead: one each
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},     // surrogate
        {"ideographic\xe3\x80\x80", "ideographic"},                 // U+3000
        {"nbsp\xc2\xa0\t\v\f", "nbsp"},                             // U+00A0 and C0 spaces
        {"nel\xc2\x85", "nel"},                                     // U+0085
        {"keeps\xe2\x80\x8b", "keeps\xe2\x80\x8b"},                 // U+200B is not White_Space
        {"caf\xc3\xa9 \xf0\x9f\x8e\x88", "caf\xc3\xa9 \xf0\x9f\x8e\x88"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_line(in), out) << in;
}

TEST(SupervisorText, QuotesPathsAndOptionals) {
    EXPECT_EQ(quoted_path("/opt/q/resources/standalone"), "\"/opt/q/resources/standalone\"");
    EXPECT_EQ(quoted_path("C:\\Apps\\Q"), "\"C:\\\\Apps\\\\Q\"");
    // The single quote passes through unescaped; only the double quote would end the quoted form.
    EXPECT_EQ(quoted_path("a\"b'c\td\re\nf"), "\"a\\\"b'c\\td\\re\\nf\"");
    // The length is passed because a string built from the bare literal would stop at the NUL.
    EXPECT_EQ(quoted_path(std::string("nul\0x", 5)), "\"nul\\0x\"");
    EXPECT_EQ(quoted_path("bell\x07"), "\"bell\\u{7}\"");
    // Combining marks of every kind and script are escaped; the letters they mark are not.
    const std::vector<std::pair<std::string, std::string>> marks = {
        {"e\xcc\x81", "e\\u{301}"},                                // Mn, combining acute accent
        {"\xe0\xa4\x95\xe0\xa4\xbf", "\xe0\xa4\x95\\u{93f}"},            // Mc, Devanagari vowel sign I
        {"\xe0\xa4\x95\xe0\xa5\x8d", "\xe0\xa4\x95\\u{94d}"},            // Mn, Devanagari virama
        {"\xd8\xa8\xd9\x8e", "\xd8\xa8\\u{64e}"},                        // Mn, Arabic fatha
        {"\xd7\xa9\xd7\x81", "\xd7\xa9\\u{5c1}"},                        // Mn, Hebrew shin dot
        {"\xe0\xb8\x81\xe0\xb8\xb1", "\xe0\xb8\x81\\u{e31}"},            // Mn, Thai mai han-akat
        {"\xe3\x81\x8b\xe3\x82\x99", "\xe3\x81\x8b\\u{3099}"},           // Mn, combining kana voiced mark
        {"x\xe2\x83\x9d", "x\\u{20dd}"},                               // Me, enclosing circle
        {"\xf0\x91\x82\x8d\xf0\x91\x82\xb0", "\xf0\x91\x82\x8d\\u{110b0}"},  // Mc, Kaithi vowel sign AA
    };
    // The expected text is also the failure message, printed in escaped form since a combining
    // mark on its own is hard to read.
    for (const auto& [path, escaped] : marks) EXPECT_EQ(quoted_path(path), "\"" + escaped + "\"") << escaped;
    // Every character that is not printable (C*, Z* but the space) is escaped; printable ones stay.
    const std::vector<std::pair<std::string, std::string>> unprintable = {
        {"a\xe2\x81\xa6" "b", "a\\u{2066}b"},      // Cf, left-to-right isolate
        {"a\xc2\xa0" "b", "a\\u{a0}b"},              // Zs, no-break space
        {"a\xe3\x80\x80" "b", "a\\u{3000}b"},       // Zs, ideographic space
        {"a\xee\x80\x80" "b", "a\\u{e000}b"},       // Co, private use
        {"a\xe2\x80\xa8" "b", "a\\u{2028}b"},       // Zl, line separator
        {"a\xcd\xb8" "b", "a\\u{378}b"},             // Cn, unassigned
        {"a\xc2\xad" "b", "a\\u{ad}b"},              // Cf, soft hyphen
        {"a b~\xe2\x82\xac", "a b~\xe2\x82\xac"},   // the space, ASCII symbols, the euro sign
    };
    // The byte strings are split before the b because a hex escape takes in each hex digit that
    // follows, and b is one.
    for (const auto& [path, escaped] : unprintable) EXPECT_EQ(quoted_path(path), "\"" + escaped + "\"") << escaped;
    // Here the accented letter is a single code point and stays as it is; the same letter written
    // as e plus U+0301 has its mark escaped above.
    EXPECT_EQ(quoted_path("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    // A byte that is not valid UTF-8 is shown by its value, unlike in decode_line, which puts
    // U+FFFD there and loses which byte it was.
    EXPECT_EQ(quoted_path("bad\xff"), "\"bad\\xFF\"");
    // Zero and negative numbers are values like others; only an absent one reads None.
    EXPECT_EQ(optional_form(0), "Some(0)");
    EXPECT_EQ(optional_form(-1), "Some(-1)");
    EXPECT_EQ(optional_form(std::nullopt), "None");
}

TEST(SupervisorText, CutsLongLinesBeforeACharacterThatCrossesTheCut) {
    // Each input is longer than its limit. With abcd and a 4-byte character at limit 7, the cut
    // falls inside the character and moves back to its lead at 4. When that character stands at
    // the start, moving back would give 0 and a caller cutting piece by piece would not advance,
    // so the limit itself is returned.
    struct Case { std::string bytes; std::size_t limit, cut; };
    const std::vector<Case> cases = {
        {"abcdef", 4, 4},                          // ASCII: at the limit
        {"abc\xc3\xa9", 4, 3},                      // 2-byte character split after its lead
        {"ab\xc3\xa9z", 4, 4},                      // 2-byte character ends at the cut
        {"a\xe2\x82\xac", 3, 1},                    // 3-byte character, 2 of 3 before the cut
        {"\xf0\x9f\x8e\x88x", 3, 3},                 // 4-byte character from the start: never 0
        {"abcd\xf0\x9f\x8e\x88", 7, 4},              // 4-byte, 3 of 4 before the cut: backs up 3
        {"ab\x80\x80\x80\x80x", 6, 6},               // stray continuation bytes: no lead in reach
        {"abc\xffz", 4, 4},                         // invalid byte: at the limit
        {"\xc3\xa9", 1, 1},                         // limit 1: always 1
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_cut(c.bytes, c.limit), c.cut) << c.bytes << " / " << c.limit;
}

TEST(ServerLog, WritesLinesAndTheTermination) {
    fakes::LogCapture log;
    log_server_event(StdoutLine{"Ready\r\n"});
    log_server_event(StderrLine{"Ready\r\n"});
    log_server_event(StdoutLine{"\n"});
    log_server_event(ErrorReport{"read failed"});
    log_server_event(Terminated{0, std::nullopt});
    log_server_event(Terminated{std::nullopt, 9});
    log_server_event(Terminated{-1073741819, std::nullopt});
    EXPECT_FALSE(log_server_event(EndOfStream{}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[quillmeadow_desktop_lib][INFO] [next] Ready",
                               "[quillmeadow_desktop_lib][WARN] [next] Ready",
                               "[quillmeadow_desktop_lib][INFO] [next] ",
                               "[quillmeadow_desktop_lib][WARN] [next] sidecar terminated: code=Some(0) signal=None",
                               "[quillmeadow_desktop_lib][WARN] [next] sidecar terminated: code=None signal=Some(9)",
                               "[quillmeadow_desktop_lib][WARN] [next] sidecar terminated: code=Some(-1073741819) signal=None",
                           }));
}

TEST(ServerLog, SkipsLinesBelowTheLogLevel) {
    fakes::LogCapture log;
    logging::installed()->set_max_level(logging::Level::warn);
    log_server_event(StdoutLine{"hidden"});
    log_server_event(StderrLine{"shown"});
    log_server_event(Terminated{1, std::nullopt});
    logging::installed()->set_max_level(logging::Level::trace);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[quillmeadow_desktop_lib][WARN] [next] shown",
                               "[quillmeadow_desktop_lib][WARN] [next] sidecar terminated: code=Some(1) signal=None",
                           }));
}

TEST(Readiness, AListeningServerIsReadyAtTheFirstAttempt) {
    asio::io_context io;
    // Nothing accepts, and io is never run. The kernel completes a connection to a listening
    // socket by itself, so connecting is enough to count as ready.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    // A pause longer than the limit: any retry would time out.
    auto r = run_task(wait_until_ready(port, {std::chrono::milliseconds(2000), std::chrono::seconds(60)}));
    EXPECT_TRUE(r);
}

// The time-out's text names 30 s whatever the limit: the text is fixed, the
// limit a parameter, which these tests shorten.
TEST(Readiness, TimesOutWithTheExactText) {
    // Bound without listening: attempts are refused, and no other process can start a server on
    // the port meanwhile.
    const Occupied nobody(Proto::tcp, Family::v4, 0, false);
    const std::uint16_t port = nobody.port;
    const auto start = std::chrono::steady_clock::now();
    // With a limit of 150 ms and a pause of 20 ms there is time for about seven pauses, so the
    // time-out comes after several refused attempts.
    auto r = run_task(wait_until_ready(port, {std::chrono::milliseconds(150), std::chrono::milliseconds(20)}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Next.js server did not start within 30s");
    // Only a lower bound is checked, as a busy machine may take longer. The clock was started
    // before the task, so the measured time covers the whole limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(Readiness, AServerThatStartsLateIsFound) {
    Occupied server(Proto::tcp, Family::v4, 0, false);
    auto f = asio::co_spawn(runtime(), wait_until_ready(server.port, {std::chrono::seconds(20), std::chrono::milliseconds(10)}),
                            asio::use_future);
    server.listen();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

#ifndef _WIN32
// The supervisor end to end with a real Node child, on a fake window shell.
class Supervisor : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<fakes::FakeAppHandle>();
        app->resources = dir.path;
        fs::create_symlink(NODE_EXECUTABLE, dir.path / "node");
        // The start-up module Node loads first, as the build lays it out.
        fs::create_directories(dir.path / "resources");
        fs::copy_file(fs::path(QUILLMEADOW_SOURCE_DIR) / "assets/server/server-preload.cjs", dir.path / "resources" / kServerPreload);
    }
    void TearDown() override { server->stop(std::chrono::milliseconds(0)); }
    // Runs the supervisor with the executable's `node` beside this test binary.
    Result<void> supervise_with(const std::string& server_js, ReadinessTiming timing = {std::chrono::seconds(20), std::chrono::milliseconds(20)}) {
        const auto root = dir.path / "resources" / "standalone";
        fs::create_directories(root / "apps" / "web");
        std::ofstream(root / "apps" / "web" / "server.js") << server_js;
        return run_task(run_supervisor(app, server, SupervisorOptions{random_draw, timing, dir.path}));
    }

    fakes::TempDir dir;
    std::shared_ptr<fakes::FakeAppHandle> app;
    std::shared_ptr<AppServer> server = std::make_shared<AppServer>();
    fakes::LogCapture log;
};

TEST_F(Supervisor, MissingBundleWritesOnlyTheFailureRecord) {
    // SetUp makes the resources folder but no standalone folder in it, which is what fails here.
    auto r = run_task(run_supervisor(app, server, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "standalone bundle missing: " + quoted_path((dir.path / "resources" / "standalone").string()));
    // The bundle is checked before the spawning record is written, so the failure exists only as
    // the returned error; supervise() is what logs it.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(server->holds_child());
}

TEST_F(Supervisor, StartsNodeWithItsEnvironmentAndNavigatesWhenReady) {
    // Declared outside the block so that the result outlives the changed environment, which is
    // restored as soon as the supervisor returns.
    std::optional<Result<void>> supervised;
    {
        // The shell's own environment says otherwise; Node is given its own values.
        fakes::ScopedEnv port("PORT", "1"), host("HOSTNAME", "example.invalid"), mode("NODE_ENV", "development");
        // The script prints what it was given. If one of the shell's three values had been
        // inherited, the printed line or the address it listens on would differ from what is
        // expected below.
        supervised = supervise_with(R"JS(
            const http = require('http');
            console.log(`env ${process.env.PORT} ${process.env.HOSTNAME} ${process.env.NODE_ENV} ${process.cwd()} ${process.argv[1]}`);
            http.createServer((q, s) => s.end('ok')).listen(Number(process.env.PORT), process.env.HOSTNAME);
        )JS");
    }
    auto& r = *supervised;
    ASSERT_TRUE(r) << r.error().display();
    // The supervisor chose the port itself; the announced origin is where the test learns it.
    const auto port = app->origins()->server_port().value();
    EXPECT_EQ(app->navigations, std::vector<std::string>{"main http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_TRUE(server->holds_child());
    const auto root = dir.path / "resources" / "standalone";
    // The child's output reaches the log on its own schedule, possibly after the supervisor has
    // returned, so it is awaited.
    EXPECT_TRUE(log.wait_for("[next] env " + std::to_string(port) + " 127.0.0.1 production " + root.string() +
                             " " + (root / "apps/web/server.js").string()));
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    // The spawning record comes first because it is written before the child exists and can print.
    EXPECT_EQ(lines[0], "[quillmeadow_desktop_lib][INFO] [sidecar] spawning Node on port " + std::to_string(port) +
                            ", cwd=" + quoted_path(root.string()));
    EXPECT_TRUE(log.wait_for("[quillmeadow_desktop_lib][INFO] [sidecar] Next.js server ready on 127.0.0.1:" +
                             std::to_string(port)));
}

TEST_F(Supervisor, NodeKeepsItsCompiledCodeInTheGivenFolderUnlessTheUserChoseOne) {
    const std::string ours = (dir.path / "compile-cache").string();
    const std::string users = (dir.path / "users-cache").string();
    // The user's value, and the folder Node is given: none when the option is empty.
    const struct { std::optional<std::string> user; std::string option; std::string seen; } cases[] = {
        {std::nullopt, ours, ours}, {users, ours, users}, {std::nullopt, "", "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.user.value_or("unset"));
        fakes::ScopedEnv user("NODE_COMPILE_CACHE", c.user ? c.user->c_str() : nullptr);
        const auto root = dir.path / "resources" / "standalone";
        fs::create_directories(root / "apps" / "web");
        // An unset variable and an empty one both print none.
        std::ofstream(root / "apps" / "web" / "server.js") << R"JS(
            console.log(`cache ${process.env.NODE_COMPILE_CACHE || 'none'}`);
            require('http').createServer((q, s) => s.end('ok')).listen(Number(process.env.PORT), process.env.HOSTNAME);
        )JS";
        SupervisorOptions options{random_draw, {std::chrono::seconds(20), std::chrono::milliseconds(20)}, dir.path};
        options.node_compile_cache = c.option;
        // One server per application: each case is an application of its own.
        app = std::make_shared<fakes::FakeAppHandle>();
        app->resources = dir.path;
        // TearDown stops only the fixture's server, so this one is stopped at the end of its
        // round.
        auto case_server = std::make_shared<AppServer>();
        auto r = run_task(run_supervisor(app, case_server, options));
        ASSERT_TRUE(r) << r.error().display();
        // The log is shared by the rounds. The three expected texts differ, so a line left by an
        // earlier round cannot satisfy a later one.
        EXPECT_TRUE(log.wait_for("[next] cache " + c.seen));
        case_server->stop(std::chrono::milliseconds(0));
    }
}

TEST_F(Supervisor, TheServersPortIsTrustedOnlyWhileTheServerLivesAndIsKeptForTheNextStart) {
    const auto root = dir.path / "resources" / "standalone";
    fs::create_directories(root / "apps" / "web");
    std::ofstream(root / "apps" / "web" / "server.js")
        << "require('http').createServer((q, s) => s.end('ok')).listen(Number(process.env.PORT), process.env.HOSTNAME);";
    SupervisorOptions options{random_draw, {std::chrono::seconds(20), std::chrono::milliseconds(20)}, dir.path};
    // Setting a folder here turns on the recording that the last start's port is later read from.
    options.port_record_dir = dir.path / "app-data";
    auto r = run_task(run_supervisor(app, server, options));
    ASSERT_TRUE(r) << r.error().display();
    const auto port = app->origins()->server_port();
    ASSERT_TRUE(port);
    EXPECT_EQ(fakes::slurp(dir.path / "app-data" / "server-port"), std::to_string(*port) + "\n");
    // Atomic because the callback may run on a runtime thread while the test thread polls it.
    std::atomic<bool> told = false;
    app->origins()->on_server_withdrawn([&] { told = true; });
    // Kills Node from outside, as a crash would, without going through the supervisor's own stop.
    ASSERT_EQ(::kill(server->child_pid().value(), SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!told && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(told);
    // Read without a further wait, so the port has to be gone by the time the callback runs.
    EXPECT_EQ(app->origins()->server_port(), std::nullopt);
    // The port stays the shell's after Node is gone: nobody else can listen there.
    EXPECT_FALSE(bindable_port(Proto::tcp, Family::v4, *port));
}

TEST_F(Supervisor, ReadinessFollowsTheServersWordThatItListensNotAPause) {
    // With an hour between probes, only the server's word can make it ready in time.
    auto r = supervise_with(R"JS(
        setTimeout(() => require('http').createServer((q, s) => s.end('ok')).listen(Number(process.env.PORT), process.env.HOSTNAME), 100);
    )JS", {std::chrono::seconds(20), std::chrono::hours(1)});
    // The script starts to listen after 100 ms. A supervisor that relied on the next probe would
    // sleep far beyond its 20 s limit and return the time-out instead.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(app->navigations.size(), 1u);
}

TEST_F(Supervisor, NodeGetsTheEnvironmentReadBeforeTheToolkitAndNoDescriptorVariables) {
    const auto root = dir.path / "resources" / "standalone";
    fs::create_directories(root / "apps" / "web");
    // Lists the variables with the three prefixes, then prints one value to show that it arrived
    // intact.
    std::ofstream(root / "apps" / "web" / "server.js") << R"JS(
        const names = Object.keys(process.env).filter((k) => /^(QM_|QUILLMEADOW_|WEBKIT_)/.test(k)).sort();
        console.log(`names ${names.join(',')} ${process.env.QM_USER_VALUE}`);
        require('http').createServer((q, s) => s.end('ok')).listen(Number(process.env.PORT), process.env.HOSTNAME);
    )JS";
    fakes::ScopedEnv engine("WEBKIT_DISABLE_DMABUF_RENDERER", "1");  // set by the toolkit after the reading
    SupervisorOptions options{random_draw, {std::chrono::seconds(20), std::chrono::milliseconds(20)}, dir.path};
    // Given an environment, the supervisor uses it in place of the process's current one, so a
    // variable set later in this process must not reach Node. PATH lies outside the script's
    // filter and does not appear in the list.
    options.environment = std::vector<std::string>{"QM_USER_VALUE=kept", "PATH=/usr/bin:/bin"};
    auto r = run_task(run_supervisor(app, server, options));
    ASSERT_TRUE(r) << r.error().display();
    // The user's variable is the only one listed, although it shares a prefix with the shell's
    // own: names are not dropped by prefix, and nothing the shell adds for the start-up is left
    // for the script to see.
    EXPECT_TRUE(log.wait_for("[next] names QM_USER_VALUE kept"));
}

TEST_F(Supervisor, AServerThatLivesButNeverListensTimesOut) {
    // The shell's own socket accepts connections from the start: they must not count.
    auto r = supervise_with("console.log('idle'); setInterval(() => {}, 1000);",
                            {std::chrono::milliseconds(300), std::chrono::milliseconds(20)});
    // The interval timer keeps Node alive, so the failure comes from the missing listener and not
    // from an exit.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Next.js server did not start within 30s");
    EXPECT_TRUE(app->navigations.empty());
}

TEST_F(Supervisor, AServerThatNeverListensTimesOutWhileItsOutputIsLogged) {
    auto r = supervise_with("console.log('booting'); console.error('no listener'); process.exit(4);",
                            {std::chrono::milliseconds(300), std::chrono::milliseconds(20)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Next.js server did not start within 30s");
    EXPECT_TRUE(log.wait_for("[INFO] [next] booting"));
    EXPECT_TRUE(log.wait_for("[WARN] [next] no listener"));
    EXPECT_TRUE(log.wait_for("[WARN] [next] sidecar terminated: code=Some(4) signal=None"));
    EXPECT_TRUE(app->navigations.empty());
}

TEST_F(Supervisor, AMissingNodeFailsAfterTheSpawningRecord) {
    fs::remove(dir.path / "node");
    // The bundle exists, though its script is empty, so the start gets past the bundle check and
    // fails at the spawn.
    auto r = supervise_with("");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "failed to spawn " + (dir.path / "node").string() + ": No such file or directory (os error 2)");
    // The spawning record is written before the attempt and stands alone, since no child existed
    // to print or to end.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("[sidecar] spawning Node on port "), std::string::npos);
}

TEST_F(Supervisor, AMissingStartUpModuleFailsAfterTheSpawningRecordAndStartsNothing) {
    fs::remove(dir.path / "resources" / kServerPreload);
    auto r = supervise_with("require('http').createServer(() => {}).listen(Number(process.env.PORT), '127.0.0.1');");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "server start-up module missing: " + quoted_path((dir.path / "resources" / kServerPreload).string()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("[sidecar] spawning Node on port "), std::string::npos);
    EXPECT_FALSE(server->holds_child());
}

TEST_F(Supervisor, TheFailureBecomesOneErrorRecord) {
    // Unlike run_supervisor, supervise hands back no result: the error ends as a log record with a
    // fixed prefix. Default options are enough, as the missing bundle stops it first.
    run_task(supervise(app, server, {}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[quillmeadow_desktop_lib][ERROR] [sidecar] failed to start: standalone bundle missing: " +
                               quoted_path((dir.path / "resources" / "standalone").string())});
}

TEST_F(Supervisor, AHandleAlreadyHeldIsReplacedAndItsProcessKeepsRunning) {
    // A process with nothing to do but stay alive, unrelated to the server that is started
    // afterwards.
    auto old = spawn({NODE_EXECUTABLE, {"-e", "setInterval(() => {}, 1000)"}, "/", {}}, runtime());
    ASSERT_TRUE(old);
    // Read before the handle is moved into the server, and kept because it is the one way left to
    // reach the process later.
    const pid_t old_pid = old->handle.pid();
    server->adopt(std::move(old->handle));
    auto r = supervise_with("require('http').createServer(() => {}).listen(Number(process.env.PORT), '127.0.0.1');");
    EXPECT_TRUE(r);
    EXPECT_NE(server->child_pid(), old_pid);
    // Signal 0 is not delivered; the call only checks that the process exists.
    EXPECT_EQ(::kill(old_pid, 0), 0);
    // Its handle is gone, so the process is ended by its own id.
    ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
    EXPECT_TRUE(fakes::ends_within(old_pid, std::chrono::seconds(10)));
}
#endif

TEST(AppServer, AChildTakenAfterTheStopIsEndedAtOnce) {
    AppServer server;
    // With no child to end, the hour's grace must not be waited out. The call also marks the
    // server as stopped for what follows.
    server.stop(std::chrono::hours(1));  // nothing to wait for
    auto late = spawn(fakes::idle_child(), runtime());
    ASSERT_TRUE(late);
    const pid_t pid = late->handle.pid();
    // The stop has already happened, so no later call would end this child: adopt has to do it
    // instead of keeping the handle.
    server.adopt(std::move(late->handle));
    EXPECT_FALSE(server.holds_child());
    EXPECT_TRUE(fakes::ends_within(pid, std::chrono::seconds(10)));
}
