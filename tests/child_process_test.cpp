#include "supervisor/child_process.hpp"
#include "commands/oauth_listener.hpp"
#include "core/runtime.hpp"
#include "fakes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

using namespace quillmeadow::supervisor;
using quillmeadow::core::runtime;
namespace asio = boost::asio;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kShellRole = "QM_TEST_AS_KILLED_SHELL";
constexpr const char* kGuardRole = "QM_TEST_GUARD_PROGRAM";

// The guardian's ways to run: the guard program, a fork of the shell where
// none is given, and the fork again where the given one cannot start.
const std::vector<std::string> kGuardPrograms{QM_SERVER_GUARD, "", "/nonexistent/qm-server-guard"};

// Started again as its own process with kShellRole set, this test program
// plays a shell that is then killed: it spawns a Node child that starts a
// grandchild in its group, writes "<child> <grandchild>" to the named file and
// waits to be killed. Runs before any test, and never returns.
const bool kPlaysKilledShell = [] {
    const char* file = std::getenv(kShellRole);
    if (!file) return false;
    const std::string code =
        "const c = require('child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 1e9)'], "
        "{stdio: 'ignore'}); const fs = require('fs'); const f = " + std::string("'") + file + "';"
        "fs.writeFileSync(f + '.tmp', process.pid + ' ' + c.pid); fs.renameSync(f + '.tmp', f);"
        "setInterval(() => {}, 1000);";
    LaunchDescription launch{NODE_EXECUTABLE, {"-e", code}, "/", {}};
    if (const char* guard = std::getenv(kGuardRole)) launch.guard_program = guard;
    auto child = spawn(launch, runtime());
    if (!child) _exit(3);
    for (;;) ::pause();
}();

// Gone, or a zombie nobody has reaped yet.
bool gone(pid_t pid) { return quillmeadow::fakes::ends_within(pid, std::chrono::milliseconds(0)); }

using quillmeadow::fakes::ends_within;
using quillmeadow::fakes::get_within;
using quillmeadow::fakes::next_event_within;

// A signal set from /proc/<pid>/status, such as "SigIgn:"; 0 when unreadable.
std::uint64_t signal_mask(const std::string& proc_dir, const std::string& field) {
    std::ifstream status(proc_dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
    return 0;
}

// The process's open descriptors, without the one that lists them.
std::set<int> open_fds() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
    fds.erase(::dirfd(dir));
    ::closedir(dir);
    return fds;
}

// Collects a child's events until the stream ends.
std::vector<ChildEvent> collect(std::shared_ptr<ChildEventChannel> events) {
    auto all = asio::co_spawn(runtime(), [](std::shared_ptr<ChildEventChannel> ch) -> asio::awaitable<std::vector<ChildEvent>> {
        std::vector<ChildEvent> got;
        for (;;) {
            ChildEvent ev = co_await next_event(*ch);
            if (std::holds_alternative<EndOfStream>(ev)) break;
            got.push_back(ev);
        }
        co_return got;
    }(events), asio::use_future);
    return get_within(all, std::chrono::seconds(20), "the child's events to end");
}

LaunchDescription node_script(const std::string& code) {
    return LaunchDescription{NODE_EXECUTABLE, {"-e", code}, std::filesystem::temp_directory_path(), {}};
}

}  // namespace

TEST(ChildProcess, DeliversBothStreamsAndTermination) {
    auto child = spawn(node_script("console.log('out1'); console.error('err1'); process.stdout.write('tail'); process.exitCode = 3;"), runtime());
    ASSERT_TRUE(child) << child.error().display();
    auto events = collect(child->events);
    std::vector<std::string> out, err;
    std::optional<Terminated> end;
    for (const auto& ev : events) {
        if (auto* l = std::get_if<StdoutLine>(&ev)) out.push_back(l->bytes);
        if (auto* l = std::get_if<StderrLine>(&ev)) err.push_back(l->bytes);
        if (auto* t = std::get_if<Terminated>(&ev)) end = *t;
    }
    EXPECT_EQ(out, (std::vector<std::string>{"out1\n", "tail"}));
    EXPECT_EQ(err, (std::vector<std::string>{"err1\n"}));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 3);
    EXPECT_EQ(end->signal, std::nullopt);
}

TEST(ChildProcess, KillEndsTheGroupAndReportsTheSignal) {
    for (int round = 0; round < 20; ++round) {
        auto child = spawn(node_script("console.log('up'); setInterval(() => {}, 1000);"), runtime());
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->handle.kill());
        auto events = collect(child->events);
        ASSERT_FALSE(events.empty());
        const auto* end = std::get_if<Terminated>(&events.back());
        bool found = false;
        for (const auto& ev : events)
            if (auto* t = std::get_if<Terminated>(&ev)) {
                found = true;
                EXPECT_EQ(t->code, std::nullopt);
                EXPECT_EQ(t->signal, 9);
            }
        (void)end;
        EXPECT_TRUE(found);
    }
}

TEST(ChildProcess, MissingProgramIsALaunchError) {
    auto child = spawn(LaunchDescription{"/nonexistent/node", {"x.js"}, "/", {}}, runtime());
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().display(), "failed to spawn /nonexistent/node: No such file or directory (os error 2)");
}

TEST(ChildProcess, KillAfterOutput) {
    for (int round = 0; round < 10; ++round) {
        auto child = spawn(node_script("console.log('Ready on http://127.0.0.1:21152'); setInterval(() => {}, 1000);"), runtime());
        ASSERT_TRUE(child);
        next_event_within(*child->events);
        ASSERT_TRUE(child->handle.kill());
        auto events = collect(child->events);
        EXPECT_FALSE(events.empty());
    }
}

// The first stdout line, as text.
std::string first_line(ChildEventChannel& events) {
    const auto event = next_event_within(events);
    const auto* line = std::get_if<StdoutLine>(&event);
    return line ? line->bytes : std::string();
}

TEST(ChildProcess, NothingOfTheChildsGroupOutlivesAKilledShell) {
    // Each way the guardian runs; and the guard program's guardian ended before
    // the shell, when the child still ends with the shell (its grandchildren
    // are then the guardian's loss).
    std::vector<std::pair<std::string, bool>> cases;
    for (const auto& guard : kGuardPrograms) cases.emplace_back(guard, false);
    cases.emplace_back(QM_SERVER_GUARD, true);
    for (const auto& [guard, guardian_first] : cases) {
        SCOPED_TRACE(guard + (guardian_first ? " (guardian killed first)" : ""));
        const fs::path report = fs::temp_directory_path() / ("qm-killed-shell-" + std::to_string(::getpid()));
        fs::remove(report);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
        env_strings.push_back(std::string(kShellRole) + "=" + report.string());
        env_strings.push_back(std::string(kGuardRole) + "=" + guard);
        std::vector<char*> envp;
        for (auto& v : env_strings) envp.push_back(v.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        const pid_t shell = ::fork();
        ASSERT_GE(shell, 0);
        if (shell == 0) {
            ::execve(self, argv, envp.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pid_t child = 0, grandchild = 0;
        std::ifstream(report) >> child >> grandchild;
        fs::remove(report);
        ASSERT_GT(child, 0);
        ASSERT_GT(grandchild, 0);
        if (guardian_first) {
            const pid_t guardian = ::getpgid(child);
            ASSERT_GT(guardian, 0);
            ::kill(guardian, SIGKILL);
            EXPECT_TRUE(ends_within(guardian, std::chrono::seconds(10)));
            EXPECT_FALSE(gone(child));
        }
        ::kill(shell, SIGKILL);
        ::waitpid(shell, nullptr, 0);
        EXPECT_TRUE(ends_within(child, std::chrono::seconds(10)));
        if (!guardian_first) {
            EXPECT_TRUE(ends_within(grandchild, std::chrono::seconds(10)));
        }
        if (!gone(grandchild)) ::kill(grandchild, SIGKILL);
    }
}

TEST(ChildProcess, TerminateGivesTheChildItsGraceThenEndsItsGroup) {
    using quillmeadow::fakes::OnSigterm;
    struct Case {
        const char* what;
        OnSigterm on_sigterm;
        std::chrono::milliseconds grace;
        Terminated end;
    };
    const Case cases[] = {
        // Ended at once, it is not waited for: a grace longer than the wait
        // below (waiting it out fails the test) and shorter than the test's
        // time limit (the failure is reported).
        {"finishes on SIGTERM", OnSigterm::finish, std::chrono::seconds(30), {0, std::nullopt}},
        {"ignores SIGTERM", OnSigterm::ignore, std::chrono::milliseconds(20), {std::nullopt, SIGKILL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path saved = fs::temp_directory_path() / ("qm-terminated-" + std::to_string(::getpid()));
        fs::remove(saved);
        auto [child, grandchild] = quillmeadow::fakes::spawn_sigterm_child(c.on_sigterm, saved);
        auto ended = std::async(std::launch::async, [&, &child = child] { return child.handle.terminate(c.grace); });
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(ended.get());
        // One that ended within its grace was reaped before the call returned.
        if (c.on_sigterm == OnSigterm::finish) {
            EXPECT_TRUE(child.handle.ended());
        }
        EXPECT_EQ(quillmeadow::fakes::slurp(saved), c.on_sigterm == OnSigterm::finish ? "saved" : "");
        fs::remove(saved);
        // Its own child ignores SIGTERM: the group is ended after the child.
        EXPECT_TRUE(ends_within(grandchild, std::chrono::seconds(10)));
        std::optional<Terminated> end;
        for (const auto& ev : collect(child.events))
            if (auto* t = std::get_if<Terminated>(&ev)) end = *t;
        ASSERT_TRUE(end);
        EXPECT_EQ(end->code, c.end.code);
        EXPECT_EQ(end->signal, c.end.signal);
    }
}

TEST(ChildProcess, TheGroupIdStaysHeldAfterTheChildEndsUntilTheHandleLetsGo) {
    // A child that ends alone, and one that leaves a process of its own behind.
    for (const auto& guard : kGuardPrograms)
        for (const bool leaves_one : {false, true}) {
            SCOPED_TRACE(guard);
            const std::string helper = leaves_one ? "const c = require('child_process').spawn(process.execPath, "
                                                    "['-e', 'setInterval(() => {}, 1e9)'], {stdio: 'ignore'}); c.unref();"
                                                  : "const c = {pid: 0};";
            // The child reports its group and its own child's pid, and ends at once.
            auto launch = node_script(helper +
                "const group = require('fs').readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ')[2];"
                "console.log(group + ' ' + c.pid);");
            launch.guard_program = guard;
            auto child = spawn(launch, runtime());
            ASSERT_TRUE(child);
            std::istringstream line(first_line(*child->events));
            pid_t group = 0, left = 0;
            line >> group >> left;
            ASSERT_GT(group, 0);
            // The group's leader is the guardian, named as such: the guard
            // program where it could start, the shell's fork otherwise.
            const std::string leader = "/proc/" + std::to_string(group);
            const auto named_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::string name;
            while (std::getline(std::ifstream(leader + "/comm"), name), name != "qm-server-guard" &&
                                                                      std::chrono::steady_clock::now() < named_deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(name, "qm-server-guard");
            // It ignores the exit request the shell sends the group, and a terminal's signals.
            const auto ignores_exit_requests = [&] {
                const std::uint64_t ignored = signal_mask(leader, "SigIgn:");
                return (ignored >> (SIGTERM - 1) & 1) && (ignored >> (SIGINT - 1) & 1) && (ignored >> (SIGHUP - 1) & 1);
            };
            while (!ignores_exit_requests() && std::chrono::steady_clock::now() < named_deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_TRUE(ignores_exit_requests());
            std::error_code no_link;
            EXPECT_EQ(fs::read_symlink(leader + "/exe", no_link) == QM_SERVER_GUARD, guard == QM_SERVER_GUARD);
            collect(child->events);  // through the termination: the child is reaped
            EXPECT_TRUE(child->handle.ended());
            // Its group id cannot have been reused: the group is still there, with what the child left in it.
            EXPECT_EQ(::kill(-group, 0), 0) << leaves_one;
            if (leaves_one) {
                EXPECT_FALSE(gone(left));
            }
            { SpawnedChild released = std::move(*child); }
            if (leaves_one) {
                EXPECT_TRUE(ends_within(left, std::chrono::seconds(10)));
            }
            // The guardian (the group's leader) is reaped, not left a zombie.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::kill(group, 0) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_NE(::kill(group, 0), 0) << leaves_one;
        }
}

TEST(ChildProcess, AFailedSpawnLeavesNoDescriptorOpen) {
    // The runtime's own descriptors exist before the limits are lowered: a
    // first child's pipes are where it makes them.
    auto first = spawn(node_script("process.exit(0)"), runtime());
    ASSERT_TRUE(first);
    collect(first->events);
    const std::set<int> before = open_fds();
    ASSERT_FALSE(before.empty());
    auto missing = spawn(LaunchDescription{"/nonexistent/node", {}, "/", {}}, runtime());
    ASSERT_FALSE(missing);
    EXPECT_EQ(open_fds(), before);
    // Descriptor limits that leave the spawn a few more free numbers each time, up to success.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    bool spawned = false;
    for (int extra = 0; extra < 16 && !spawned; ++extra) {
        rlimit low = saved;
        int limit = 0;
        for (int free = 0; before.count(limit) || free++ < extra; ++limit) {
        }
        low.rlim_cur = static_cast<rlim_t>(limit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        auto child = spawn(node_script("process.exit(0)"), runtime());
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        if (child) {
            spawned = true;
            collect(child->events);
            continue;
        }
        EXPECT_EQ(child.error().display(), "failed to create pipes: Too many open files (os error 24)");
        const std::set<int> after = open_fds();
        for (int fd : after) EXPECT_TRUE(before.count(fd)) << "descriptor " << fd << " leaked with " << extra << " free";
    }
    EXPECT_TRUE(spawned);
}

TEST(ChildProcess, OutputWithoutLineFeedsComesInBoundedLinesThatLoseNothing) {
    constexpr std::size_t kTotal = 5 * kMaxLineBytes + 10;
    auto child = spawn(node_script("const b = Buffer.alloc(" + std::to_string(kTotal) +
                                   "); for (let i = 0; i < b.length; i++) b[i] = 97 + i % 26; process.stdout.write(b);"),
                       runtime());
    ASSERT_TRUE(child);
    std::string expected(kTotal, ' ');
    for (std::size_t i = 0; i < kTotal; ++i) expected[i] = static_cast<char>('a' + i % 26);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const auto& ev : collect(child->events))
        if (auto* l = std::get_if<StdoutLine>(&ev)) {
            sizes.push_back(l->bytes.size());
            joined += l->bytes;
        }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxLineBytes, kMaxLineBytes, kMaxLineBytes, kMaxLineBytes,
                                               kMaxLineBytes, 10}));
    EXPECT_TRUE(joined == expected);
}

TEST(ChildProcess, LongLinesAreCutAtTheLimitAndBeforeASplitCharacter) {
    // Limit 8: a line feed right after 8 bytes still ends that line; a
    // character across the cut goes whole into the next piece.
    auto launch = node_script(
        "process.stdout.write('12345678\\n123456789\\nabcdefg\\u20ACxyz\\nabcdefghijklmnopqrs');");
    launch.max_line_bytes = 8;
    auto child = spawn(launch, runtime());
    ASSERT_TRUE(child);
    std::vector<std::string> out;
    for (const auto& ev : collect(child->events))
        if (auto* l = std::get_if<StdoutLine>(&ev)) out.push_back(l->bytes);
    EXPECT_EQ(out, (std::vector<std::string>{"12345678\n", "12345678", "9\n", "abcdefg", "\u20ACxyz\n", "abcdefgh",
                                             "ijklmnop", "qrs"}));
}

namespace {

// The process's threads, as the kernel lists them.
std::size_t thread_count() {
    std::size_t threads = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        (void)task;
        ++threads;
    }
    return threads;
}

// Sends a request to a sign-in listener and reads the answer until it closes.
std::string ask_listener(std::uint16_t port, const std::string& target) {
    return quillmeadow::fakes::send_raw(port, "GET " + target + " HTTP/1.1\r\n\r\n");
}

}  // namespace

TEST(ThreadModel, WaitingSignInListenersAndARunningChildHoldNoThreadOfTheirOwn) {
    // The runtime's fixed workers, there from its first use until the process ends.
    (void)runtime();
    const std::size_t before = thread_count();
    ASSERT_GE(before, static_cast<std::size_t>(quillmeadow::core::kRuntimeWorkers) + 1);
    // Listeners waiting for their browser, each with a connection still silent.
    constexpr int kListeners = 8;
    auto app = std::make_shared<quillmeadow::fakes::FakeAppHandle>();
    asio::io_context io;
    std::vector<std::uint16_t> ports;
    std::vector<asio::ip::tcp::socket> silent;
    for (int i = 0; i < kListeners; ++i) {
        auto port = quillmeadow::commands::start_oauth_listener(app);
        ASSERT_TRUE(port) << port.error().display();
        ports.push_back(*port);
        silent.emplace_back(io).connect({asio::ip::address_v4::loopback(), *port});
    }
    // And a child that runs on.
    auto child = spawn(node_script("console.log('up'); setInterval(() => {}, 1000);"), runtime());
    ASSERT_TRUE(child);
    EXPECT_EQ(first_line(*child->events), "up\n");
    // None of them is waited for on a thread of its own: no more threads than
    // before (polled, so a thread that is only passing through is not held against them).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_LE(thread_count(), before);
    // They are all still there: each listener takes its browser's request, and the child its end.
    const std::string page(quillmeadow::commands::kClosingPage);
    for (int i = 0; i < kListeners; ++i)
        EXPECT_NE(ask_listener(ports[i], "/cb?n=" + std::to_string(i)).find(page), std::string::npos) << i;
    EXPECT_EQ(app->recorded_events().size(), static_cast<std::size_t>(kListeners));
    EXPECT_FALSE(child->handle.ended());
    ASSERT_TRUE(child->handle.kill());
    bool killed = false;
    for (const auto& ev : collect(child->events))
        if (auto* t = std::get_if<Terminated>(&ev)) killed = t->signal == SIGKILL;
    EXPECT_TRUE(killed);
    EXPECT_TRUE(child->handle.ended());
    EXPECT_LE(thread_count(), before);
}
