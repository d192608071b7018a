#include "config/app_context.hpp"
#include "fakes.hpp"
#include "shell/host/call_router.hpp"
#include "shell/policy/access_policy.hpp"
#include "shell/policy/app_origins.hpp"
#include "shell/services/portable_services.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <set>

using namespace quillmeadow;
using config::OriginKind;

namespace {

const config::PageOrigin kLocal{OriginKind::local, "app://localhost"};
const config::PageOrigin kServer{OriginKind::remote, "http://127.0.0.1:15327"};
const config::PageOrigin kOtherPort{OriginKind::remote, "http://127.0.0.1:15328"};
const config::PageOrigin kRemote{OriginKind::remote, "https://evil.example"};

shell::CommandCall make_call(const std::string& name, const config::PageOrigin& origin, const std::string& window = "main") {
    shell::CommandCall call;
    call.name = name;
    call.origin = origin;
    call.window_label = window;
    call.webview_label = window;
    call.args = boost::json::object{};
    return call;
}

}  // namespace

TEST(PermissionTable, Has100KeysAnd104Entries) {
    const auto table = config::build_permission_table();
    EXPECT_EQ(table.size(), 100u);
    std::size_t entries = 0;
    std::set<std::string> doubled;
    for (const auto& [key, list] : table) {
        entries += list.size();
        if (list.size() == 2) {
            doubled.insert(key);
            EXPECT_EQ(list[0], list[1]);
        }
        for (const auto& e : list) {
            EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.origin, OriginKind::local);
        }
    }
    EXPECT_EQ(entries, 104u);
    EXPECT_EQ(doubled, (std::set<std::string>{"window:current_monitor", "window:inner_size", "window:is_fullscreen",
                                              "window:outer_position"}));
    std::map<std::string, int> per_service;
    for (const auto& [key, list] : table) ++per_service[key.substr(0, key.find(':'))];
    EXPECT_EQ(per_service, (std::map<std::string, int>{{"app", 7}, {"deep-link", 1}, {"event", 4}, {"image", 5},
                                                       {"menu", 22}, {"path", 8}, {"resources", 1}, {"shell", 2},
                                                       {"tray", 11}, {"webview", 4}, {"window", 35}}));
    for (const char* absent : {"log:log", "window:close", "window:set_title", "shell:spawn", "shell:kill",
                               "deep-link:register", "webview:create_webview", "window:create"})
        EXPECT_EQ(table.count(absent), 0u) << absent;
}

TEST(PermissionTable, AdmitsOnlyTheMainWindowFromALocalOrigin) {
    const auto table = config::build_permission_table();
    for (const auto& [key, list] : table) {
        EXPECT_EQ(config::resolve_access(table, key, "main", "main", kLocal).size(), list.size()) << key;
        EXPECT_TRUE(config::resolve_access(table, key, "main", "main", kRemote).empty()) << key;
        EXPECT_TRUE(config::resolve_access(table, key, "main", "main", kServer).empty()) << key;
        EXPECT_TRUE(config::resolve_access(table, key, "settings", "settings", kLocal).empty()) << key;
        EXPECT_TRUE(config::resolve_access(table, key, "main2", "main", kLocal).empty()) << key;
    }
}

TEST(PermissionTable, WindowPatternsMatchWholeLabels) {
    EXPECT_TRUE(config::wildcard_matches("main", "main"));
    EXPECT_FALSE(config::wildcard_matches("main", "mains"));
    EXPECT_FALSE(config::wildcard_matches("main", "Main"));
    EXPECT_TRUE(config::wildcard_matches("pop-*", "pop-1"));
    EXPECT_TRUE(config::wildcard_matches("a?c", "abc"));
    EXPECT_FALSE(config::wildcard_matches("a?c", "ac"));
}

TEST(Origins, OnlyTheFrontEndIsLocal) {
    EXPECT_EQ(shell::classify_origin("app://localhost").kind, OriginKind::local);
    EXPECT_EQ(shell::classify_origin("APP://localhost").kind, OriginKind::local);
    EXPECT_EQ(shell::classify_origin("app://evil").kind, OriginKind::remote);
    EXPECT_EQ(shell::classify_origin("app://localhost:8080").kind, OriginKind::remote);
    EXPECT_EQ(shell::classify_origin("ipc://localhost").kind, OriginKind::remote);
    EXPECT_EQ(shell::classify_origin("http://127.0.0.1:15327").kind, OriginKind::remote);
    EXPECT_EQ(shell::classify_origin("http://localhost:3000").kind, OriginKind::remote);
    EXPECT_EQ(shell::classify_origin("null").kind, OriginKind::remote);
    EXPECT_EQ(shell::classify_origin("").kind, OriginKind::remote);
}

TEST(AccessPolicy, DecidesByOriginWindowAndCommand) {
    const auto table = config::build_permission_table();
    const shell::AccessPolicy policy(table);
    shell::AppOrigins served;
    served.announce_server(15327);
    struct Case {
        std::string name;
        config::PageOrigin origin;
        std::string window;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"window:set_size", kLocal, "main", true},
        {"window:set_size", kServer, "main", false},
        {"log:log", kLocal, "main", false},
        {"shell:execute", kLocal, "main", true},  // the service refuses it itself
        {"app:name", kLocal, "other", false},
        // The app's own server page may listen, read the start-up link and open links.
        {"event:listen", kServer, "main", true},
        {"event:unlisten", kServer, "main", true},
        {"deep-link:get_current", kServer, "main", true},
        {"shell:open", kServer, "main", true},
        {"event:emit", kServer, "main", false},
        {"event:listen", kServer, "other", false},
        {"event:listen", kOtherPort, "main", false},
        {"event:listen", {OriginKind::remote, "http://127.0.0.1:15327/"}, "main", false},  // an origin is exact
        {"event:listen", kRemote, "main", false},
        // The native commands: app origins only.
        {"start_oauth_loopback_server", kLocal, "main", true},
        {"start_oauth_loopback_server", kServer, "main", true},
        {"set_pip_above_fullscreen", kServer, "main", true},
        {"start_oauth_loopback_server", kOtherPort, "main", false},
        {"set_pip_above_fullscreen", kRemote, "main", false},
        {"unknown_command", kRemote, "main", false},
    };
    for (const auto& c : cases) {
        const auto refusal = policy.check(make_call(c.name, c.origin, c.window), served);
        EXPECT_EQ(!refusal, c.admitted) << c.name << " from " << c.origin.url;
        if (refusal) {
            EXPECT_EQ(*refusal, "Command " + c.name + " not allowed by ACL");
        }
    }
    // Before a server port is known, its page is just remote.
    EXPECT_TRUE(policy.check(make_call("event:listen", kServer), shell::AppOrigins{}));
    // Nor once it has ended.
    served.withdraw_server();
    EXPECT_TRUE(policy.check(make_call("event:listen", kServer), served));
    EXPECT_TRUE(policy.check(make_call("set_pip_above_fullscreen", kServer), served));
}

TEST(CallRouter, RoutesRefusesAndReportsUnknownNames) {
    const auto table = config::build_permission_table();
    int native_calls = 0;
    shell::CallRouter router(table, [&](shell::CommandCall& call) {
        if (call.name != "set_pip_above_fullscreen") return false;
        ++native_calls;
        call.reply.resolve(nullptr);
        return true;
    });
    shell::InstalledService app{"app", nullptr, {}};
    app.commands["name"] = [](shell::CommandCall& call) { call.reply.resolve("Quillmeadow"); };
    app.commands["version"] = [](shell::CommandCall&) { throw std::runtime_error("broken"); };
    router.add_service(app);
    auto handle = std::make_shared<fakes::FakeAppHandle>();
    handle->origins()->announce_server(15327);

    auto route = [&](const std::string& name, const config::PageOrigin& origin) {
        std::pair<bool, boost::json::value> answer{false, nullptr};
        int answers = 0;
        auto call = make_call(name, origin);
        call.app = handle;
        call.reply = shell::Reply([&](bool ok, const boost::json::value& v) {
            ++answers;
            answer = {ok, v};
        });
        router.route(call);
        EXPECT_EQ(answers, 1) << name;
        return answer;
    };
    EXPECT_EQ(route("app:name", kLocal), std::make_pair(true, boost::json::value("Quillmeadow")));
    EXPECT_EQ(route("app:name", kServer), std::make_pair(false, boost::json::value("Command app:name not allowed by ACL")));
    EXPECT_EQ(route("set_pip_above_fullscreen", kServer), std::make_pair(true, boost::json::value(nullptr)));
    EXPECT_EQ(route("Set_pip_above_fullscreen", kServer),
              std::make_pair(false, boost::json::value("Command Set_pip_above_fullscreen not found")));
    EXPECT_EQ(route("set_pip_above_fullscreen", kRemote),
              std::make_pair(false, boost::json::value("Command set_pip_above_fullscreen not allowed by ACL")));
    // Admitted by the table but provided by no service.
    EXPECT_EQ(route("window:set_size", kLocal), std::make_pair(false, boost::json::value("Command window:set_size not found")));
    EXPECT_EQ(route("app:version", kLocal), std::make_pair(false, boost::json::value("Command app:version failed: broken")));
    EXPECT_EQ(native_calls, 1);
}

TEST(EventService, RejectsHandlerIdsThatAreNotWholeNumbers) {
    shell::EventRegistry events;
    const auto service = shell::event_service(events);
    for (const char* handler : {"-1", "1.5", "1e300", "\"7\"", "null"}) {
        shell::CommandCall call;
        call.name = "event:listen";
        call.webview_id = 1;
        call.args = boost::json::parse(std::string(R"({"event":"e","handler":)") + handler + "}");
        bool resolved = true;
        call.reply = shell::Reply([&](bool ok, const boost::json::value&) { resolved = ok; });
        service.commands.at("listen")(call);
        EXPECT_FALSE(resolved) << handler;
    }
    // Nothing was registered, so the frame's wait ends at once with nothing.
    bool ended = false;
    events.wait({1, ""}, [&](std::optional<std::string> batch) { ended = !batch; });
    EXPECT_TRUE(ended);
}
