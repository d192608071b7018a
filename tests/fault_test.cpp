// What the shell meets when things go wrong: a full disk under the log, Node
// children that crash or flood, and many or hostile clients of the OAuth
// listener. (A server that ignores SIGTERM: startup_test's exit event.)
#include "app.hpp"
#include "commands/oauth_listener.hpp"
#include "core/runtime.hpp"
#include "fakes.hpp"
#include "logging/logger.hpp"
#include "supervisor/server_log.hpp"
#include "supervisor/app_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <sys/mman.h>
#include <sys/resource.h>
#include <stop_token>
#include <thread>

using namespace quillmeadow;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// Runs `code` as a Node child and logs its events as the server's until the stream ends.
void log_child(const std::string& code) {
    auto child = supervisor::spawn({NODE_EXECUTABLE, {"-e", code}, "/", {}}, core::runtime());
    ASSERT_TRUE(child);
    auto done = asio::co_spawn(core::runtime(), supervisor::log_server_output(child->events), asio::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

std::string get(std::uint16_t port, const std::string& target) {
    return fakes::send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Sets this process's soft descriptor limit (at most the hard one) for a scope.
struct DescriptorLimit {
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit changed = saved;
        changed.rlim_cur = std::min(soft, saved.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &changed) == 0) current = changed.rlim_cur;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    rlimit saved{};
    rlim_t current = 0;
};

rlim_t highest_open_fd() {
    rlim_t highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max<rlim_t>(highest, std::stoul(entry.path().filename().string()));
    return highest;
}

// Descriptors held to use up the limit, closed at the end of scope.
struct HeldDescriptors {
    ~HeldDescriptors() { release(); }
    void release() {
        for (int fd : fds) ::close(fd);
        fds.clear();
    }
    std::vector<int> fds;
};

}  // namespace

TEST(Faults, ALogFileThatCannotGrowLosesNothingOnceItCan) {
    fakes::TempDir dir;
    const fs::path path = dir.path / "Quillmeadow.log";
    auto file = std::make_unique<logging::LogFile>(path);
    ASSERT_TRUE(file->open());
    const int out = memfd_create("out", 0), err = memfd_create("err", 0);
    logging::Logger logger(std::move(file), out, err);
    std::signal(SIGXFSZ, SIG_IGN);  // as the shell does: a full file is an error, not a crash
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> messages;
    for (int i = 0; i < 20; ++i) {
        messages.push_back("record " + std::to_string(i) + std::string(40, '.'));
        logger.write(logging::Level::info, "t", messages.back());
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::string report(100000, '\0');
    report.resize(static_cast<std::size_t>(pread(err, report.data(), report.size(), 0)));
    EXPECT_NE(report.find("Error performing logging."), std::string::npos);
    EXPECT_NE(report.find("File too large"), std::string::npos);
    messages.push_back("after the space returned");
    logger.write(logging::Level::info, "t", messages.back());
    const std::string text = fakes::slurp(path);
    std::size_t pos = 0;
    for (const auto& m : messages) {
        pos = text.find("[t][INFO] " + m + "\n", pos);
        ASSERT_NE(pos, std::string::npos) << m;
    }
    close(out);
    close(err);
}

TEST(Faults, AChildThatCrashesAtOnceIsReportedWithItsSignal) {
    fakes::LogCapture log;
    log_child("process.abort()");
    EXPECT_TRUE(log.wait_for("[WARN] [next] sidecar terminated: code=None signal=Some(6)"));
}

TEST(Faults, AChildThatPrintsMegabytesHasEveryLineLogged) {
    fakes::LogCapture log;
    log_child(R"JS(
        const line = 'x'.repeat(100) + '\n';
        let n = 0;
        (function more() {
          while (n < 50000) { n++; if (!process.stdout.write(n + ' ' + line)) return process.stdout.once('drain', more); }
        })();
    )JS");
    const auto lines = log.lines();
    std::size_t logged = 0, terminations = 0;
    for (const auto& l : lines) {
        if (l.find("[INFO] [next] ") != std::string::npos) ++logged;
        if (l.find("[WARN] [next] sidecar terminated: code=Some(0) signal=None") != std::string::npos) ++terminations;
    }
    EXPECT_EQ(logged, 50000u);
    EXPECT_EQ(terminations, 1u);
}

// The process's peak resident memory, in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

TEST(Faults, AFloodWithoutLineFeedsPassesInBoundedMemoryAndLosesNothing) {
    fakes::LogCapture log;
    const long before = peak_kib();
    // 48 MiB in one line: the relay is slower than the pipe, so the reader
    // waits for it instead of piling the pieces up.
    log_child(R"JS(
        const chunk = Buffer.alloc(1024 * 1024, 'y');
        let n = 0;
        (function more() {
          while (n < 48) { n++; if (!process.stdout.write(chunk)) return process.stdout.once('drain', more); }
        })();
    )JS");
    const long grew = peak_kib() - before;
    std::size_t bytes = 0;
    for (const auto& l : log.lines()) {
        const auto at = l.find("[INFO] [next] ");
        if (at != std::string::npos) bytes += l.size() - at - std::string("[INFO] [next] ").size();
    }
    EXPECT_EQ(bytes, 48u * 1024 * 1024);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // their allocators keep freed memory aside
    EXPECT_LT(grew, 20 * 1024) << "KiB";
#else
    (void)grew;
#endif
}

TEST(Faults, AsManyListenersAsMayWaitEachAnswerTheirOwnRequestAndOneMoreIsRefused) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < commands::kMaxWaitingListeners; ++i) {
        // A listener an earlier test in this process answered may still be
        // ending (reading what its client sends last) and holding its place.
        auto port = commands::start_oauth_listener(app, {std::chrono::seconds(30)});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            port = commands::start_oauth_listener(app, {std::chrono::seconds(30)});
        }
        ASSERT_TRUE(port) << port.error().display();
        ports.push_back(*port);
    }
    EXPECT_EQ(commands::start_oauth_listener(app, {std::chrono::seconds(30)}).error().display(),
              "too many sign-in listeners are waiting (at most 64)");
    std::vector<std::thread> clients;
    std::vector<std::string> bodies(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        clients.emplace_back([&, i] { bodies[i] = get(ports[i], "/cb?n=" + std::to_string(i)); });
    for (auto& c : clients) c.join();
    for (const auto& b : bodies) EXPECT_NE(b.find(std::string(commands::kClosingPage)), std::string::npos);
    auto events = app->recorded_events();
    std::sort(events.begin(), events.end());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < ports.size(); ++i)
        expected.push_back(fakes::oauth_callback_event(ports[i], "/cb?n=" + std::to_string(i)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
}

TEST(Faults, ASlowLorisBesideTheRedirectDoesNotHoldItUp) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(30)});
    ASSERT_TRUE(port);
    std::promise<void> mid_request;
    auto dribbling = mid_request.get_future();
    // Stopped and joined on every way out of the test, a failed assertion included.
    std::jthread loris([&, mid_request = std::move(mid_request)](std::stop_token stop) mutable {
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::address_v4::loopback(), *port}, ec);
        const std::string dribble = "GET /slow HTTP/1.1\r\nX-Padding: ";
        for (std::size_t sent = 0; !stop.stop_requested() && !ec; ++sent) {
            if (sent == 5) mid_request.set_value();
            asio::write(socket, asio::buffer(&dribble[sent % dribble.size()], 1), ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the client's own pace
        }
    });
    ASSERT_EQ(dribbling.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_NO_THROW(dribbling.get()) << "the loris could not send its first bytes";
    const std::string reply = get(*port, "/cb?code=real");
    loris.request_stop();
    loris.join();
    EXPECT_NE(reply.find(std::string(commands::kClosingPage)), std::string::npos);
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=real")});
}

TEST(Faults, TwoThousandIdleConnectionsDoNotStarveTheRedirect) {
    // Room for the idle clients, the listener's capped share of them and some
    // spare, but not for the listener to hold every one of them as well.
    const rlim_t needed = highest_open_fd() + 2000 + commands::ListenerOptions{}.max_connections + 200;
    DescriptorLimit limit(needed);
    if (limit.current < needed) GTEST_SKIP() << "the descriptor hard limit is below " << needed;
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(30)});
    ASSERT_TRUE(port);
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 2000; ++i) {
        boost::system::error_code ec;
        idle.emplace_back(io).connect({asio::ip::address_v4::loopback(), *port}, ec);
        ASSERT_FALSE(ec) << i << ": " << ec.message();
    }
    EXPECT_NE(get(*port, "/cb?code=real").find(std::string(commands::kClosingPage)), std::string::npos);
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=real")});
    // The next sign-in still gets a listener.
    auto next = commands::start_oauth_listener(app, {std::chrono::milliseconds(10)});
    EXPECT_TRUE(next) << next.error().display();
}

TEST(Faults, OutOfDescriptorsTheListenerPausesAndStillAnswersTheRedirect) {
#ifdef QUILLMEADOW_UBSAN
    // UBSan checks each virtual call by probing memory through a pipe; with
    // no descriptor free that probe fails and every check reports an error.
    GTEST_SKIP() << "UBSan's vptr check needs a free descriptor";
#endif
    fakes::LogCapture log;
    auto app = std::make_shared<fakes::FakeAppHandle>();
    commands::ListenerOptions options;
    options.wait = std::chrono::seconds(10);
    options.accept_pause = std::chrono::milliseconds(5);
    auto port = commands::start_oauth_listener(app, options);
    ASSERT_TRUE(port);
    const tcp::endpoint listener{asio::ip::address_v4::loopback(), *port};
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 3; ++i) idle.emplace_back(io).connect(listener);
    tcp::socket browser(io);
    browser.open(tcp::v4());  // its descriptor now, so connecting needs none
    HeldDescriptors held;
    {
        DescriptorLimit limit(highest_open_fd() + 16);
        ASSERT_NE(limit.current, 0u);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.fds.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        boost::system::error_code ec;
        browser.connect(listener, ec);
        ASSERT_FALSE(ec) << ec.message();
        asio::write(browser, asio::buffer(std::string("GET /cb?code=late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        // The listener cannot take the connection while every descriptor is held.
        EXPECT_TRUE(log.wait_for("loopback listener on port " + std::to_string(*port) +
                                 " cannot accept a connection: Too many open files; trying again"));
        held.release();
    }
    std::string reply;
    boost::system::error_code ec;
    asio::read(browser, asio::dynamic_buffer(reply), ec);
    EXPECT_NE(reply.find(std::string(commands::kClosingPage)), std::string::npos);
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=late")});
}
