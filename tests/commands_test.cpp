/*
 * Checks the command dispatcher by direct calls and the sign-in listener over real loopback TCP
 * connections. Dispatcher tests go through call(), which builds a command with a fake app and a
 * recording reply, and returns what that reply received. Listener tests start a listener on a
 * FakeAppHandle, send raw request bytes to the returned port, then compare the bytes that come
 * back and the events the fake recorded. A listener ends after its first accepted request, so a
 * test sends whatever must be refused, dropped or left idle before the valid request. The URL
 * building is also tested alone, without a socket.
 */
#include "commands/dispatcher.hpp"
#include "commands/oauth_listener.hpp"
#include "fakes.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace quillmeadow;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// What the reply callback received. The defaults stand for a command that was never answered, so a
// test can tell silence from a rejection.
struct Answer {
    bool answered = false;
    // Means something only when answered is true; false is also the value left when no reply came.
    bool resolved = false;
    boost::json::value value;
};

// Calls the dispatcher the way the window shell does.
Answer call(const std::string& name, shell::CallArgs args, bool* handled = nullptr) {
    Answer answer;
    shell::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.app = std::make_shared<fakes::FakeAppHandle>();
    // The callback writes to this function's local through a reference, so the dispatcher has to
    // answer before dispatch returns. The tests rely on that: they look at the answer as soon as
    // call() hands it back.
    c.reply = shell::Reply([&answer](bool resolved, const boost::json::value& v) {
        answer.answered = true;
        answer.resolved = resolved;
        answer.value = v;
    });
    const bool h = commands::dispatch(c);
    if (handled) *handled = h;
    return answer;
}

// The prefix shared by the rejections of this command's arguments; only the detail after the colon
// differs from case to case.
std::string args_error(const std::string& detail) {
    return "invalid args `enabled` for command `set_pip_above_fullscreen`: " + detail;
}

// Sends raw bytes to the listener and reads until it closes the connection.
using fakes::send_raw;

// True for a refused connection alone: a successful connect or a different error counts as still
// open. When the port is open, this probe is itself a short connection that sends no request,
// which the listener has to tolerate.
bool refuses_connections(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    return ec == asio::error::connection_refused;
}

// Polls until the listener has closed its port, up to five seconds. (Nothing
// announces the close to another process but the refused connection.)
bool closes(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Probes before looking at the clock, so even a late start gets one attempt.
        if (refuses_connections(port)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The response must contain the blank line that ends its header; the 4 steps over that "\r\n\r\n".
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

}  // namespace

TEST(Dispatcher, AnswersSetPipAboveFullscreen) {
    struct Case {
        const char* args;
        bool resolved;
        std::string value;
    };
    // Extra keys are ignored, while the key must match in case and the value must be a real
    // boolean: the string "true" and the number 1 are refused. An array or null as the whole
    // payload reports a missing key, not a wrong type.
    const std::vector<Case> cases = {
        {R"({"enabled":true})", true, "null"},
        {R"({"enabled":false})", true, "null"},
        {R"({"enabled":true,"extra":1})", true, "null"},
        {R"({})", false, args_error("command set_pip_above_fullscreen missing required key enabled")},
        {R"([true])", false, args_error("command set_pip_above_fullscreen missing required key enabled")},
        {R"(null)", false, args_error("command set_pip_above_fullscreen missing required key enabled")},
        {R"({"Enabled":true})", false, args_error("command set_pip_above_fullscreen missing required key enabled")},
        {R"({"enabled":"true"})", false, args_error("invalid type: string \"true\", expected a boolean")},
        {R"({"enabled":1})", false, args_error("invalid type: integer `1`, expected a boolean")},
        {R"({"enabled":-2})", false, args_error("invalid type: integer `-2`, expected a boolean")},
        {R"({"enabled":1.5})", false, args_error("invalid type: floating point `1.5`, expected a boolean")},
        {R"({"enabled":null})", false, args_error("invalid type: null, expected a boolean")},
        {R"({"enabled":[]})", false, args_error("invalid type: sequence, expected a boolean")},
        {R"({"enabled":{}})", false, args_error("invalid type: map, expected a boolean")},
    };
    for (const auto& c : cases) {
        bool handled = false;
        const Answer a = call("set_pip_above_fullscreen", boost::json::parse(c.args), &handled);
        EXPECT_TRUE(handled) << c.args;
        EXPECT_TRUE(a.answered) << c.args;
        EXPECT_EQ(a.resolved, c.resolved) << c.args;
        // For a resolved case the reply must be JSON null, and the "null" text in the table is not
        // compared. For a rejected one the reply is the message as a JSON string.
        const boost::json::value expected = c.resolved ? boost::json::value(nullptr) : boost::json::value(c.value);
        EXPECT_EQ(a.value, expected) << c.args;
    }
    // A bytes payload has no keys to look up, so it gets a message of its own instead of the
    // missing-key one.
    const Answer bytes = call("set_pip_above_fullscreen", shell::RawBytes{1, 2, 3});
    EXPECT_FALSE(bytes.resolved);
    EXPECT_EQ(bytes.value, boost::json::value(args_error(
                               "command set_pip_above_fullscreen expected a value for key enabled but the IPC call used a bytes payload")));
}

TEST(Dispatcher, LeavesOtherNamesUnanswered) {
    // Near misses of the two real names: other case, a trailing space or line feed, a changed last
    // letter, a bare prefix, and the empty name. Matching has to be exact.
    for (const char* name : {"Start_oauth_loopback_server", "start_oauth_loopback_server ", "start_oauth_loopback_servex",
                             "set_pip_above_fullscreen\n", "start_oauth", "", "app:name", "SET_PIP_ABOVE_FULLSCREEN"}) {
        // Starts as true so that the check below passes only if dispatch itself returned false.
        bool handled = true;
        const Answer a = call(name, boost::json::object{}, &handled);
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(a.answered) << name;
    }
}

TEST(Dispatcher, StartOAuthIgnoresItsArgumentsAndAnswersABareNumber) {
    // An object, an object naming a port, raw bytes and null all have to give the same kind of
    // answer.
    for (shell::CallArgs args : {shell::CallArgs(boost::json::object{}), shell::CallArgs(boost::json::parse(R"({"port":8080})")),
                                 shell::CallArgs(shell::RawBytes{0xff, 0x00}), shell::CallArgs(boost::json::value(nullptr))}) {
        const Answer a = call("start_oauth_loopback_server", args);
        ASSERT_TRUE(a.resolved);
        ASSERT_TRUE(a.value.is_number());
        const auto port = a.value.to_number<std::int64_t>();
        EXPECT_GE(port, 1);
        EXPECT_LE(port, 65535);
        // The port named in the second payload must not be the one the listener takes.
        EXPECT_NE(port, 8080);
        send_raw(static_cast<std::uint16_t>(port), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");  // let it close
    }
}

TEST(OAuthListener, TheFirstRequestBecomesTheEventAndGetsTheClosingPage) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app);
    ASSERT_TRUE(port);
    // Ends in the three raw bytes of U+2028, which must become %E2%80%A8, while the existing %2F,
    // %22 and %3C must not be encoded a second time.
    const std::string target = "/cb?code=a%2Fb&state=x&q=%22'%3C/script%3E\xe2\x80\xa8";
    // The nine body bytes "code=body" must not show up in the event, which carries the request
    // target only.
    const std::string response =
        send_raw(*port, "POST " + target + " HTTP/1.1\r\nHost: localhost:1\r\nContent-Length: 9\r\n\r\ncode=body");
    // The raw U+2028 arrives percent-encoded; the escapes the browser sent stay as they are.
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=a%2Fb&state=x&q=%22'%3C/script%3E%E2%80%A8")});
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    // The page, byte for byte, as the browser receives it.
    const std::string page =
        "<!doctype html>\n"
        "<html><head><meta charset=\"utf-8\"><title>Quillmeadow</title></head>\n"
        "<body style=\"font-family:system-ui,-apple-system,sans-serif;text-align:center;padding:4rem;color:#1a1d21;\">\n"
        "<h2 style=\"margin-bottom:0.5rem\">You can close this tab</h2>\n"
        "<p>Sign-in complete. Return to Quillmeadow to continue.</p>\n"
        "</body></html>";
    EXPECT_EQ(body_of(response), page);
    EXPECT_NE(response.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
    const auto first = response.find("Content-Type: text/html; charset=utf-8\r\n");
    EXPECT_NE(first, std::string::npos);
    // Searching on from just after the first match shows that the header is sent once, not once as
    // a default and once more for the page.
    EXPECT_EQ(response.find("Content-Type:", first + 1), std::string::npos);
    EXPECT_NE(response.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(response.find("\r\nServer: "), std::string::npos);
    EXPECT_TRUE(closes(*port));
}

TEST(OAuthListener, TwoListenersAreIndependent) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto a = commands::start_oauth_listener(app);
    auto b = commands::start_oauth_listener(app);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // The second listener is asked first. send_raw reads until the connection closes, so the two
    // events reach the shared app in the order of the requests, not in the order the listeners
    // were started.
    send_raw(*b, "GET /second HTTP/1.1\r\n\r\n");
    send_raw(*a, "GET /first HTTP/1.1\r\n\r\n");
    EXPECT_EQ(app->recorded_events(),
              (std::vector<std::string>{
                  fakes::oauth_callback_event(*b, "/second"), fakes::oauth_callback_event(*a, "/first")}));
}

TEST(OAuthListener, ASilentConnectionDoesNotBlockTheRedirect) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app);
    ASSERT_TRUE(port);
    asio::io_context io;
    // Both connect before the real request: one sends nothing, the other stops in the middle of a
    // header name. A listener serving one connection at a time would hang on them.
    tcp::socket silent(io), half(io);
    silent.connect({asio::ip::address_v4::loopback(), *port});
    half.connect({asio::ip::address_v4::loopback(), *port});
    asio::write(half, asio::buffer(std::string("GET /favicon.ico HTTP/1.1\r\nHo")));
    const std::string response = send_raw(*port, "GET /cb?code=1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(response), std::string(commands::kClosingPage));
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=1")});
}

TEST(OAuthListener, WithoutARequestItClosesSilently) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::milliseconds(50)});
    ASSERT_TRUE(port);
    // No request is ever sent, so the port has to close by itself after the 50 ms. The probes made
    // while polling are connections without a request and must not produce an event either.
    EXPECT_TRUE(closes(*port));
    EXPECT_TRUE(app->recorded_events().empty());
}

TEST(OAuthListener, ListensOnIpv4LoopbackOnly) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(5)});
    ASSERT_TRUE(port);
    asio::io_context io;
    tcp::socket v6(io);
    boost::system::error_code ec;
    v6.connect({asio::ip::address_v6::loopback(), *port}, ec);
    // Accepts whatever error comes, since a machine without IPv6 fails differently from one that
    // refuses the connection.
    EXPECT_TRUE(ec);
    // Shows that the listener was still up on IPv4, so the failure above was not merely a port
    // already closed.
    send_raw(*port, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(app->recorded_events(), std::vector{fakes::oauth_callback_event(*port, "/")});
}

TEST(OAuthListener, MalformedBytesAreDroppedAndAValidRequestStillWins) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(5)});
    ASSERT_TRUE(port);
    // The length is given because the data holds a zero byte, where a plain C string would end.
    // Bytes that are not HTTP get no response at all.
    EXPECT_EQ(send_raw(*port, std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n", 18)), "");
    // A target of 70000 bytes is over the 64 KiB (65536 bytes) allowed for a header, so this one
    // is answered before it is dropped.
    EXPECT_EQ(send_raw(*port, "GET " + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 431 ", 0), 0u);
    send_raw(*port, "GET /ok HTTP/1.1\r\n\r\n");
    EXPECT_EQ(app->recorded_events(), std::vector{fakes::oauth_callback_event(*port, "/ok")});
}

TEST(OAuthListener, CallbackUrlsAreAsciiAndAlwaysNameTheListener) {
    struct Case {
        std::string target;
        std::optional<std::string> path;  // what follows "http://127.0.0.1:<port>"; none: not a path target
    };
    // Each raw character is 3 bytes and becomes 9, so the target grows from 15006 to 45006 bytes
    // and must come out whole.
    std::string long_raw = "/cb?q=", long_encoded = "/cb?q=";
    for (int i = 0; i < 5000; ++i) {
        long_raw += "\xe2\x80\xa8";
        long_encoded += "%E2%80%A8";
    }
    // A percent sign stays only when two hex digits follow, in either case: "/%2f" is kept, "/%4g"
    // becomes "/%254g". Bytes a path or query may not hold are encoded, among them '#', which
    // would otherwise start a fragment.
    const std::vector<Case> cases = {
        {"/cb?code=a%2Fb&state=x", "/cb?code=a%2Fb&state=x"},
        {"/-._~!$&'()*+,;=:@/?x?y", "/-._~!$&'()*+,;=:@/?x?y"},
        {"@evil.example/cb?code=1", std::nullopt},
        {"http://evil.example/", std::nullopt},
        {"*", std::nullopt},
        {"evil.example:443", std::nullopt},
        {"", std::nullopt},
        {"//evil.example/x", "//evil.example/x"},
        {"/@evil.example/cb", "/@evil.example/cb"},
        {"/a b", "/a%20b"},
        {"/\xff\xfe", "/%FF%FE"},
        {"/%zz", "/%25zz"},
        {"/%2f%E2", "/%2f%E2"},
        {"/%", "/%25"},
        {"/%4", "/%254"},
        {"/%4g", "/%254g"},
        {"/\x1b[31m", "/%1B%5B31m"},
        {std::string("/a\0b\r\n\t\x7f", 8), "/a%00b%0D%0A%09%7F"},
        {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"/a#b#c", "/a%23b%23c"},
        {"/[::1]", "/%5B::1%5D"},
        {long_raw, long_encoded},
    };
    // Both ends of the port range and one value between them.
    for (const std::uint16_t port : {std::uint16_t{1}, std::uint16_t{54321}, std::uint16_t{65535}}) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        for (const auto& c : cases) {
            const auto url = commands::callback_url(port, c.target);
            // A target must start with '/', because it is put straight after the port. With
            // "@evil.example/cb" the text before the '@' would turn into user information and
            // evil.example into the host.
            if (!c.path) {
                EXPECT_FALSE(url) << c.target;
                continue;
            }
            ASSERT_TRUE(url) << c.target;
            EXPECT_EQ(*url, origin + *c.path);
            // Parsing the result again checks what a reader of the URL would see: whatever the
            // target holds, the host and port remain the listener's. This form of URL allows no
            // fragment, so a raw '#' would fail here.
            const auto parsed = boost::urls::parse_absolute_uri(*url);
            ASSERT_TRUE(parsed) << *url;
            EXPECT_EQ(parsed->scheme(), "http");
            EXPECT_EQ(parsed->host(), "127.0.0.1") << *url;
            EXPECT_EQ(parsed->port_number(), port) << *url;
        }
    }
}

TEST(OAuthListener, ATargetThatIsNotAPathGetsBadRequestAndTheListenerWaitsOn) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(10)});
    ASSERT_TRUE(port);
    // The request targets that are not paths: a bare authority-like text, an absolute URL, the
    // asterisk and a host with a port.
    for (const std::string line : {"GET @evil.example/cb?code=1 HTTP/1.1", "GET http://evil.example/cb?code=1 HTTP/1.1",
                                   "OPTIONS * HTTP/1.1", "CONNECT evil.example:443 HTTP/1.1"}) {
        const std::string response = send_raw(*port, line + "\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(response.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << line;
        EXPECT_NE(response.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << line;
        EXPECT_NE(response.find("\r\nContent-Length: 11\r\n"), std::string::npos) << line;
        EXPECT_EQ(body_of(response), "Bad Request") << line;
    }
    // Headers up to 64 KiB are read (a browser with many cookies sends long
    // ones); longer ones are answered 431, and the listener waits on.
    const std::string cookies = "Cookie: " + std::string(70 * 1024, 'c') + "\r\n";
    const std::string too_large = send_raw(*port, "GET /cb?code=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookies + "\r\n");
    EXPECT_EQ(too_large.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
    EXPECT_EQ(body_of(too_large), "Request Header Fields Too Large");
    // Checked after all five refusals, none of which may count as the sign-in.
    EXPECT_TRUE(app->recorded_events().empty());
    // The 60 KiB cookie keeps this header just under the limit that the 70 KiB one exceeded. The
    // raw 0xFF, quote and angle brackets in the target arrive encoded.
    const std::string response = send_raw(*port, "GET /cb?code=1&q=\xff\"<> HTTP/1.1\r\nCookie: " +
                                                     std::string(60 * 1024, 'c') + "\r\n\r\n");
    EXPECT_EQ(body_of(response), std::string(commands::kClosingPage));
    EXPECT_EQ(app->recorded_events(), std::vector{fakes::oauth_callback_event(*port, "/cb?code=1&q=%FF%22%3C%3E")});
    EXPECT_TRUE(closes(*port));
}

TEST(OAuthListener, AConnectionWithoutAHeaderInTimeIsClosedAndTheListenerWaitsOn) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    commands::ListenerOptions options;
    options.wait = std::chrono::seconds(10);
    // Far shorter than the listener's own wait, so the two connections below time out while the
    // listener still has seconds left.
    options.header_wait = std::chrono::milliseconds(20);
    auto port = commands::start_oauth_listener(app, options);
    ASSERT_TRUE(port);
    asio::io_context io;
    tcp::socket silent(io), half(io);
    silent.connect({asio::ip::address_v4::loopback(), *port});
    half.connect({asio::ip::address_v4::loopback(), *port});
    asio::write(half, asio::buffer(std::string("GET /favicon.ico HTTP/1.1\r\nHo")));
    // Sending part of a header must not earn more time than sending nothing: both connections have
    // to end with a clean end of file.
    for (tcp::socket* s : {&silent, &half}) {
        char c;
        boost::system::error_code ec;
        s->read_some(asio::buffer(&c, 1), ec);  // returns once the listener closes it
        EXPECT_EQ(ec, asio::error::eof);
    }
    EXPECT_EQ(body_of(send_raw(*port, "GET /cb?code=2 HTTP/1.1\r\n\r\n")), std::string(commands::kClosingPage));
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=2")});
}

TEST(OAuthListener, AtTheConnectionCapTheOldestIdleConnectionIsDropped) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    commands::ListenerOptions options;
    options.wait = std::chrono::seconds(10);
    // With ten connections and room for four, the fifth pushes out the first, and so on until the
    // tenth pushes out the sixth. Indexes 0 to 5 are dropped and 6 to 9 stay.
    options.max_connections = 4;
    auto port = commands::start_oauth_listener(app, options);
    ASSERT_TRUE(port);
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 10; ++i) {
        idle.emplace_back(io);
        idle.back().connect({asio::ip::address_v4::loopback(), *port});
    }
    char c;
    boost::system::error_code ec;
    for (int i = 0; i < 6; ++i) {
        idle[i].read_some(asio::buffer(&c, 1), ec);  // returns once the listener drops it
        EXPECT_EQ(ec, asio::error::eof) << i;
    }
    for (int i = 6; i < 10; ++i) {
        // A blocking read would wait on a connection that is still open; would_block shows that it
        // is open and has nothing to read.
        idle[i].non_blocking(true);
        idle[i].read_some(asio::buffer(&c, 1), ec);
        EXPECT_EQ(ec, asio::error::would_block) << i;
    }
    // The cap is full again at this point, so the real request gets in only by displacing one more
    // idle connection.
    EXPECT_EQ(body_of(send_raw(*port, "GET /cb?code=3 HTTP/1.1\r\n\r\n")), std::string(commands::kClosingPage));
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb?code=3")});
    EXPECT_TRUE(closes(*port));
}

TEST(OAuthListener, AFormPostWithALargeBodyStillGetsTheClosingPage) {
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto port = commands::start_oauth_listener(app, {std::chrono::seconds(10)});
    ASSERT_TRUE(port);
    // 524293 bytes, eight times the header limit, which must not be applied to the body.
    const std::string body = "code=" + std::string(512 * 1024, 'x');
    const std::string response = send_raw(
        *port, "POST /cb HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    // Closing a TCP socket with received data still unread can reset the connection and lose the
    // response, so getting the page whole depends on how the listener deals with the body.
    EXPECT_EQ(body_of(response), std::string(commands::kClosingPage));
    EXPECT_EQ(app->recorded_events(),
              std::vector{fakes::oauth_callback_event(*port, "/cb")});
}
