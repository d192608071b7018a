// The window shell's portable rules: which links may be opened, where the main
// window may go, how events reach the frame that listens, how the shell reads
// the relay's messages, the user's folders, and numbers from pages.
#include "core/user_dirs.hpp"
#include "fakes.hpp"
#include "shell/host/command_args.hpp"
#include "shell/host/event_registry.hpp"
#include "shell/host/frame_message.hpp"
#include "shell/policy/navigation_rules.hpp"
#include "shell/policy/open_check.hpp"
#include "shell/policy/rate_limit.hpp"
#include "shell/services/portable_services.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

using namespace quillmeadow;
using shell::NavigationVerdict;

namespace {

std::string refused(const std::string& target) { return "the path `" + target + "` is not allowed to be opened"; }

// Runs a service command with JSON arguments; the answer as (resolved, value).
std::pair<bool, boost::json::value> run(const shell::ServiceCommand& command, const std::string& name,
                                        const std::string& args, shell::AppHandlePtr app = nullptr) {
    shell::CommandCall call;
    call.name = name;
    call.args = boost::json::parse(args);
    call.app = std::move(app);
    std::pair<bool, boost::json::value> answer{false, "unanswered"};
    call.reply = shell::Reply([&](bool ok, const boost::json::value& v) { answer = {ok, v}; });
    command(call);
    return answer;
}

}  // namespace

TEST(OpenCheck, TakesWebMailAndPhoneLinksOnly) {
    struct Case {
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://example.com/help?from=app", true},
        {"http://a.b", true},
        {"mailto:someone@example.com", true},
        {"tel:123", true},
        {"https://a", false},  // a word character and at least one more
        {"https://", false},
        {"https:///x", false},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {" https://example.com", false},
        {"https://example.com/\r\nX", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a b", false},
        {"https://example.com/\x1b[31m", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xc2\x85", false},      // NEL
        {"https://example.com/\xc2\xa0", false},      // no-break space
        {"https://example.com/\xe2\x80\xa8", false},  // line separator
        {"https://example.com/\xe3\x80\x80", false},  // ideographic space
        {"https://example.com/caf\xc3\xa9", true},
        // The character after the prefix is a word character in Unicode's sense.
        {"https://\xe4\xbe\x8b\xe3\x81\x88.jp/", true},  // a letter of Han script
        {"mailto:\xc3\xbcnal@example.com", true},            // a Latin letter with diaeresis
        {"https://\xd9\xa3x", true},                       // an Arabic-Indic digit
        {"https://\xcc\x81x", true},                       // a combining mark
        {"https://\xe2\x80\xbfx", true},                   // connector punctuation (undertie)
        {"https://\xc3\xa9", false},                       // one character only, in two bytes
        {"https://\xc2\xb2x", false},                      // a superscript digit is no decimal digit
        {"https://\xe2\x82\xacx", false},                  // a currency sign
        {"tel:+4930123", false},
        {std::string("https://example.com/\0@evil.example", 34), false},
    };
    for (const auto& c : cases) {
        const auto refusal = shell::open_refusal(c.target);
        EXPECT_EQ(!refusal, c.allowed) << c.target;
        if (refusal) {
            EXPECT_EQ(*refusal, refused(c.target));
        }
    }
    // Long input is checked without recursion: what crashed a regex matcher is just a link.
    EXPECT_FALSE(shell::open_refusal("https://" + std::string(1'000'000, 'a')));
    EXPECT_TRUE(shell::open_refusal("https://" + std::string(1'000'000, 'a') + "\n"));
}

TEST(OpenCommand, AnswersWithTheLaunchOutcome) {
    const auto service = shell::shell_service();
    auto app = std::make_shared<fakes::FakeAppHandle>();
    EXPECT_EQ(run(service.commands.at("open"), "shell:open", R"({"path":"https://example.com/"})", app),
              std::make_pair(true, boost::json::value(nullptr)));
    app->open_failure = "Operation not supported";
    EXPECT_EQ(run(service.commands.at("open"), "shell:open", R"({"path":"https://example.com/"})", app),
              std::make_pair(false, boost::json::value("Operation not supported")));
    EXPECT_EQ(run(service.commands.at("open"), "shell:open", R"({"path":"https://example.com/\u0000x"})", app),
              std::make_pair(false, boost::json::value(refused(std::string("https://example.com/\0x", 22)))));
    EXPECT_EQ(app->opened, (std::vector<std::string>{"https://example.com/", "https://example.com/"}));
}

TEST(OpenCommand, OnlyAFewLaunchesAreUnderWayAtOnce) {
    const auto service = shell::shell_service();
    auto app = std::make_shared<fakes::FakeAppHandle>();
    app->hold_opens = true;
    // Answers outlive each call: a launch under way answers later.
    auto answers = std::make_shared<std::vector<boost::json::value>>();
    const auto open = [&] {
        shell::CommandCall call;
        call.name = "shell:open";
        call.args = boost::json::parse(R"({"path":"https://example.com/"})");
        call.app = app;
        call.reply = shell::Reply([answers](bool, const boost::json::value& v) { answers->push_back(v); });
        service.commands.at("open")(call);
    };
    for (int i = 0; i < 5; ++i) open();
    EXPECT_EQ(*answers, std::vector<boost::json::value>{"too many links are being opened at once"});
    app->held_opens.front()({});
    EXPECT_EQ(answers->back(), nullptr);
    open();  // a place is free again
    EXPECT_EQ(answers->size(), 2u);
    EXPECT_EQ(app->opened.size(), 5u);
}

TEST(NavigationRules, KeepTheMainWindowOnTheAppsOrigins) {
    shell::AppOrigins no_server, server;
    server.announce_server(15327);
    const shell::MainFrame loading{no_server, true}, served{server, false};
    struct Case {
        std::string uri;
        bool user_click;
        shell::MainFrame app;
        NavigationVerdict frame, document;
    };
    const auto allow = NavigationVerdict::allow, cancel = NavigationVerdict::cancel,
               open = NavigationVerdict::open_externally;
    const std::vector<Case> cases = {
        {"app://localhost/", false, loading, allow, allow},
        {"http://127.0.0.1:15327/", false, served, allow, allow},
        {"http://127.0.0.1:15327/notes?id=1", true, served, allow, allow},
        // Back to the loading page, from the app's page or anything else.
        {"app://localhost/", true, served, cancel, allow},
        {"app://evil/", false, loading, cancel, cancel},
        // Other origins: frames may load them; the main window never shows them.
        {"http://127.0.0.1:15328/", false, served, allow, cancel},
        {"http://localhost:15327/", false, served, allow, cancel},
        {"http://user@127.0.0.1:15327/", false, served, allow, cancel},
        {"https://example.com/", false, served, allow, cancel},
        {"https://example.com/", true, served, allow, open},
        {"http://127.0.0.1:15327/", false, loading, allow, cancel},  // no server yet
        // Schemes a web view cannot show never load; a click hands them out.
        {"mailto:someone@example.com", true, served, open, open},
        {"mailto:someone@example.com", false, served, cancel, cancel},
        {"tel:123", true, served, open, open},
        {"file:///home/user/notes.txt", false, served, cancel, cancel},
        {"file:///home/user/notes.txt", true, served, cancel, cancel},
        {"about:blank", false, served, allow, cancel},
        {"https://example.com/a b", true, served, allow, cancel},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::decide_navigation(c.uri, c.user_click, c.app), c.frame) << c.uri;
        EXPECT_EQ(shell::decide_main_frame_document(c.uri, c.user_click, c.app.app), c.document) << c.uri;
    }
    EXPECT_EQ(shell::origin_for_log("https://user:secret@example.com:8443/cb?code=1"), "https://example.com:8443");
    EXPECT_EQ(shell::origin_for_log("mailto:someone@example.com"), "mailto");
}

namespace {

std::string text_of(const boost::json::value& v) {
    const auto& s = v.as_string();
    return std::string(s.data(), s.size());
}

// The relay's messages, as both ends must agree on them: relay.test.mjs checks
// that the relay posts each, here that the shell reads each.
boost::json::object shared_frame_messages() {
    return boost::json::parse(fakes::slurp(std::filesystem::path(QUILLMEADOW_SOURCE_DIR) /
                                           "tests/page_scripts/frame_messages.json"))
        .as_object();
}

}  // namespace

TEST(RateLimit, CountsOnlyTheEventsWithinTheSpan) {
    using namespace std::chrono_literals;
    const shell::RateLimit::Clock::time_point t0{};
    // Three turns a minute: a fourth within the minute is refused and not counted.
    shell::RateLimit turns(3, 1min);
    const std::pair<std::chrono::seconds, bool> taken[] = {
        {0s, true}, {10s, true}, {20s, true}, {30s, false}, {60s, false}, {61s, true}, {65s, false}, {71s, true}, {130s, true},
    };
    for (const auto& [at, expected] : taken) EXPECT_EQ(turns.take(t0 + at), expected) << at.count();
    // Every event counts: three within a minute reach the limit, however many came before.
    shell::RateLimit ends(3, 1min);
    const std::pair<std::chrono::seconds, bool> reached[] = {
        {0s, false}, {50s, false}, {100s, false}, {120s, false}, {121s, true}, {122s, true}, {300s, false},
    };
    for (const auto& [at, expected] : reached) EXPECT_EQ(ends.reached_with(t0 + at), expected) << at.count();
}

TEST(FrameMessage, ReadsEachMessageOfTheSharedTableIntoItsFields) {
    const auto table = shared_frame_messages();
    ASSERT_GE(table.at("messages").as_array().size(), 3u);
    for (const auto& entry : table.at("messages").as_array()) {
        const auto& m = entry.as_object();
        SCOPED_TRACE(text_of(m.at("case")));
        const std::string text = text_of(m.at("text"));
        const auto fields = shell::split_frame_message(text);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->kind(), text_of(m.at("kind")));
        EXPECT_EQ(fields->origin(), text_of(m.at("origin")));
        EXPECT_EQ(fields->frame(), text_of(m.at("frame")));
        EXPECT_EQ(fields->body(), text_of(m.at("body")));
        EXPECT_TRUE(shell::is_frame_token(fields->frame()));
    }
    for (const auto& text : table.at("malformed").as_array())
        EXPECT_FALSE(shell::split_frame_message(text_of(text))) << text;
}

// What the shell hands the relay to write its messages with: applied as the
// relay applies it (the fields named in order, joined by the separator), it
// writes each text of the shared table.
TEST(FrameMessage, TheRelaysDescriptionWritesTheSharedTable) {
    const auto format = shell::frame_message_format();
    EXPECT_EQ(boost::json::serialize(format),
              R"({"fields":["kind","origin","frame","body"],"separator":"\n",)"
              R"("kinds":{"call":"call","wait":"wait","gone":"gone"},"frameDigits":32,"maxCallUnits":16777216,)"
              R"("invalid":"invalid IPC request"})");
    const std::string separator = text_of(format.at("separator"));
    const auto table = shared_frame_messages();
    for (const auto& entry : table.at("messages").as_array()) {
        const auto& m = entry.as_object();
        const auto& names = format.at("fields").as_array();
        std::string written;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) written += separator;
            written += text_of(m.at(names[i].as_string()));
        }
        EXPECT_EQ(written, text_of(m.at("text"))) << text_of(m.at("case"));
        EXPECT_EQ(text_of(format.at("kinds").as_object().at(m.at("kind").as_string())), text_of(m.at("kind")));
    }
}

TEST(FrameMessage, ATokenIsThirtyTwoLowerCaseHexDigits) {
    EXPECT_TRUE(shell::is_frame_token("0123456789abcdef0123456789abcdef"));
    for (const std::string_view token : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                                         "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcdeg",
                                         "0123456789abcdef 123456789abcdef"})
        EXPECT_FALSE(shell::is_frame_token(token)) << token;
}

TEST(EventRegistry, DeliversToTheFrameThatListensOnly) {
    shell::EventRegistry events;
    const shell::FrameKey main{1, "main"}, app_frame{1, "frame"}, other_view{2, "main"};
    ASSERT_TRUE(events.listen(main, "x", 1));
    ASSERT_TRUE(events.listen(app_frame, "oauth-loopback-callback", 1));
    ASSERT_TRUE(events.listen(other_view, "oauth-loopback-callback", 4));
    std::map<std::string, std::vector<std::string>> got;
    auto waiter = [&](const std::string& name) {
        return [&got, name](std::optional<std::string> batch) { got[name].push_back(batch.value_or("ended")); };
    };
    events.wait(main, waiter("main"));
    events.deliver("oauth-loopback-callback", "http://127.0.0.1:1/cb?code=secret");
    // A frame not waiting yet gets what came meanwhile once it waits.
    events.wait(app_frame, waiter("frame"));
    EXPECT_EQ(got["frame"], std::vector<std::string>{
        R"([{"event":"oauth-loopback-callback","payload":"http://127.0.0.1:1/cb?code=secret","ids":[1]}])"});
    EXPECT_TRUE(got["main"].empty());
    events.deliver("x", boost::json::object{{"a", "</script>\u2028"}});
    EXPECT_EQ(got["main"], std::vector<std::string>{R"([{"event":"x","payload":{"a":"</script>)"
                                                    "\u2028"
                                                    R"("},"ids":[1]}])"});
    // The last listener gone, the frame's open wait ends.
    events.wait(app_frame, waiter("frame"));
    events.unlisten(app_frame, "oauth-loopback-callback", 1);
    EXPECT_EQ(got["frame"].back(), "ended");
    // A web view that navigated keeps nothing.
    events.forget(1);
    events.wait(main, waiter("main"));
    EXPECT_EQ(got["main"].back(), "ended");
}

TEST(EventRegistry, BoundsWhatAPageCanMakeItKeep) {
    shell::EventRegistry events;
    const shell::FrameKey frame{1, "f"};
    EXPECT_EQ(events.listen(frame, std::string(shell::EventRegistry::kMaxEventName + 1, 'e'), 1).error().display(),
              "event name too long (at most 256 bytes)");
    for (std::uint64_t id = 0; id < shell::EventRegistry::kMaxListenersPerFrame; ++id)
        ASSERT_TRUE(events.listen(frame, "e" + std::to_string(id % 7), id));
    EXPECT_EQ(events.listen(frame, "e", 100000).error().display(), "too many listeners in this frame (at most 256)");
    EXPECT_TRUE(events.listen(frame, "e0", 0));  // the same listener again takes nothing more
    for (std::size_t n = 1; n < shell::EventRegistry::kMaxFramesPerWebview; ++n)
        ASSERT_TRUE(events.listen({1, "f" + std::to_string(n)}, "e", 1));
    EXPECT_EQ(events.listen({1, "one too many"}, "e", 1).error().display(), "too many listening frames (at most 128)");
    EXPECT_TRUE(events.listen({2, "one too many"}, "e", 1));
    // A frame that never takes its events keeps only the newest.
    for (int i = 0; i < 1000; ++i) events.deliver("e1", i);
    std::string batch;
    events.wait(frame, [&](std::optional<std::string> b) { batch = b.value_or(""); });
    const auto parsed = boost::json::parse(batch).as_array();
    ASSERT_EQ(parsed.size(), shell::EventRegistry::kMaxQueuedPerFrame);
    EXPECT_EQ(parsed.back().at("payload"), 999);
    // Nor more than a few megabytes of them.
    for (int i = 0; i < 20; ++i) events.deliver("e1", boost::json::string(1024 * 1024, 'x'));
    events.wait(frame, [&](std::optional<std::string> b) { batch = b.value_or(""); });
    EXPECT_LE(batch.size(), shell::EventRegistry::kMaxQueuedBytesPerFrame + 1024);
    EXPECT_GE(batch.size(), 3u * 1024 * 1024);
}

TEST(PathService, FindsTheUsersFoldersAsTheShellDoes) {
    const auto resolve = shell::path_service().commands.at("resolve_directory");
    const auto ask = [&](const std::string& args) { return run(resolve, "path:resolve_directory", args); };
#ifdef _WIN32
    // The known folders: Local AppData for data, Roaming AppData for config.
    const auto local = data_home(), roaming = config_home();
    ASSERT_TRUE(local && roaming);
    EXPECT_EQ(local->filename(), "Local");
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(ask(R"({"directory":"data","path":"a/../b"})"), std::make_pair(true, boost::json::value((*local / "b").string())));
    EXPECT_EQ(ask(R"({"directory":"config"})"), std::make_pair(true, boost::json::value(roaming->string())));
    EXPECT_EQ(ask(R"({"directory":"downloads"})"), std::make_pair(false, boost::json::value("unknown directory downloads")));
#else
    {
        fakes::ScopedEnv home("HOME", "/home/ann");
        fakes::ScopedEnv data("XDG_DATA_HOME", "/data");
        fakes::ScopedEnv config("XDG_CONFIG_HOME", "relative");  // not absolute: ignored
        EXPECT_EQ(ask(R"({"directory":"home"})"), std::make_pair(true, boost::json::value("/home/ann")));
        EXPECT_EQ(ask(R"({"directory":"data","path":"a/../b"})"), std::make_pair(true, boost::json::value("/data/b")));
        EXPECT_EQ(ask(R"({"directory":"config"})"), std::make_pair(true, boost::json::value("/home/ann/.config")));
        EXPECT_EQ(ask(R"({"directory":"downloads"})"), std::make_pair(false, boost::json::value("unknown directory downloads")));
    }
    // Without an absolute home the user's folders are not guessed.
    fakes::ScopedEnv home("HOME", nullptr);
    fakes::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    fakes::ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ask(R"({"directory":"cache"})"), std::make_pair(false, boost::json::value("the folder is not known: cache")));
    EXPECT_EQ(data_home(), std::nullopt);
#endif
}

TEST(NumberArguments, OutOfRangeIsAnInvalidArgument) {
    shell::ServiceCommand resize = [](shell::CommandCall& call) {
        auto width = shell::int_arg(call, "width", 0, 32767);
        if (width) call.reply.resolve(*width);
    };
    const std::string range = "expected a number from 0 to 32767";
    for (const char* width : {"1e300", "-1e300", "32768", "-1", "1.7976931348623157e308"})
        EXPECT_EQ(run(resize, "window:set_size", std::string(R"({"width":)") + width + "}"),
                  std::make_pair(false, boost::json::value("invalid args `width` for command `window:set_size`: " + range)))
            << width;
    EXPECT_EQ(run(resize, "window:set_size", R"({"width":1100.9})"), std::make_pair(true, boost::json::value(1100)));
    EXPECT_EQ(run(resize, "window:set_size", R"({"width":32767})"), std::make_pair(true, boost::json::value(32767)));
}
