#include "app.hpp"
#include "core/runtime.hpp"
#include "fakes.hpp"
#include "shell/host/deferred_shell.hpp"
#include "supervisor/app_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace quillmeadow;

namespace {

// A window shell that records the order of what the build does.
class RecordingShell final : public shell::WindowShell {
public:
    explicit RecordingShell(std::vector<std::string>& trace, bool fail = false) : trace_(trace), fail_(fail) {}
    Result<void> init(config::AppContext context, shell::ShellParts& parts) override {
        trace_.push_back("init");
        for (const auto& s : parts.services) trace_.push_back("installed " + s.name);
        if (parts.command_handler) trace_.push_back("handler");
        if (parts.setup_step) trace_.push_back("setup step");
        context_ = std::move(context);
        if (fail_) return make_error("no display");
        return {};
    }
    const config::AppContext& context() const override { return context_; }
    shell::AppHandlePtr handle() override { return handle_; }
    int run(shell::RunEventHandler) override { return 0; }

private:
    std::vector<std::string>& trace_;
    bool fail_;
    config::AppContext context_;
    std::shared_ptr<fakes::FakeAppHandle> handle_ = std::make_shared<fakes::FakeAppHandle>();
};

shell::InstalledService traced(std::vector<std::string>& trace, const std::string& name, bool fail = false) {
    shell::InstalledService s{name, nullptr, {}};
    s.setup = [&trace, name, fail](const config::AppContext&, shell::AppHandle&) -> Result<void> {
        trace.push_back("setup " + name);
        if (fail) return make_error("cannot create the log directory");
        return {};
    };
    return s;
}

// The window's side of a deferred handle, recording what reaches it.
class RecordingWindow final : public shell::DeferredAppHandle::Window {
public:
    explicit RecordingWindow(std::vector<std::string>& trace) : trace_(trace) {}
    void navigate(const std::string& label, const std::string& url) override {
        trace_.push_back("navigate " + label + " " + url);
    }
    void emit(const std::string& event, const boost::json::value&) override { trace_.push_back("emit " + event); }
    void open_uri(const std::string& uri, shell::AppHandle::OpenDone done) override {
        trace_.push_back("open " + uri);
        done({});
    }

private:
    std::vector<std::string>& trace_;
};

}  // namespace

TEST(Startup, AssemblesServicesInOrder) {
    std::vector<std::string> trace;
    shell::Builder builder(std::make_unique<RecordingShell>(trace));
    assemble(builder, {"quillmeadow-desktop"});
    std::vector<std::string> names;
    for (const auto& s : builder.parts().services) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"shell", "log", "deep-link"}));
    EXPECT_TRUE(builder.parts().command_handler);
    EXPECT_TRUE(builder.parts().setup_step);
    EXPECT_TRUE(builder.parts().early_step);
    EXPECT_TRUE(builder.parts().services[1].before_toolkit);
}

TEST(Startup, BuildRunsServiceSetupsInOrderAndStopsAtTheFirstFailure) {
    std::vector<std::string> trace;
    shell::Builder builder(std::make_unique<RecordingShell>(trace));
    builder.install(traced(trace, "shell")).install(traced(trace, "log", true)).install(traced(trace, "deep-link"));
    auto app = builder.build(config::build_app_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().display(), "service log: cannot create the log directory");
    EXPECT_EQ(trace, (std::vector<std::string>{"init", "installed shell", "installed log", "installed deep-link",
                                               "setup shell", "setup log"}));
}

TEST(Startup, TheLogAndTheEarlyStepComeBeforeTheToolkitSoTheServerStartsWithTheProgram) {
    std::vector<std::string> trace;
    shell::Builder builder(std::make_unique<RecordingShell>(trace));
    auto log = traced(trace, "log");
    log.before_toolkit = true;
    builder.install(traced(trace, "shell")).install(std::move(log)).install(traced(trace, "deep-link"));
    builder.early([&trace](shell::AppHandle&) { trace.push_back("early"); });
    ASSERT_TRUE(builder.build(config::build_app_context()));
    EXPECT_EQ(trace, (std::vector<std::string>{"setup log", "early", "init", "installed shell", "installed log",
                                               "installed deep-link", "setup shell", "setup deep-link"}));
}

TEST(Startup, AShellThatCannotSetItselfUpFailsTheBuildBeforeAnyService) {
    std::vector<std::string> trace;
    shell::Builder builder(std::make_unique<RecordingShell>(trace, true));
    builder.install(traced(trace, "log"));
    auto app = builder.build(config::build_app_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().display(), "no display");
    EXPECT_EQ(trace.back(), "installed log");
}

TEST(Startup, TheWindowsPartLoadsAfterTheEarlyStepAndGetsWhatWaitedForItInOrder) {
    std::vector<std::string> trace;
    auto deferred = std::make_unique<shell::DeferredShell>([&trace](std::shared_ptr<shell::DeferredAppHandle> handle) {
        trace.push_back("load");
        handle->attach(std::make_shared<RecordingWindow>(trace));
        return Result<std::unique_ptr<shell::WindowShell>>(std::make_unique<RecordingShell>(trace));
    });
    shell::Builder builder(std::move(deferred));
    auto log = traced(trace, "log");
    log.before_toolkit = true;
    builder.install(std::move(log)).install(traced(trace, "deep-link"));
    const auto early_handle = builder.handle();
    builder.early([&trace](shell::AppHandle& app) {
        trace.push_back("early");
        ASSERT_TRUE(app.navigate("main", "http://127.0.0.1:4000/"));
        ASSERT_TRUE(app.emit("app-updated", nullptr));
    });
    ASSERT_TRUE(builder.build(config::build_app_context()));
    EXPECT_EQ(builder.handle(), nullptr);  // the app owns the shell now
    early_handle->open_uri("https://example.com/", [&trace](Result<void> r) { trace.push_back(r ? "opened" : "failed"); });
    EXPECT_EQ(trace, (std::vector<std::string>{"setup log", "early", "load", "navigate main http://127.0.0.1:4000/",
                                               "emit app-updated", "init", "installed log", "installed deep-link",
                                               "setup deep-link", "open https://example.com/", "opened"}));
}

TEST(Startup, AWindowThatCannotLoadFailsTheBuildWithTheHandleTheServerWasStartedWith) {
    std::vector<std::string> trace;
    shell::Builder builder(std::make_unique<shell::DeferredShell>([](std::shared_ptr<shell::DeferredAppHandle>) {
        return Result<std::unique_ptr<shell::WindowShell>>(make_error("cannot load the window: no memory"));
    }));
    shell::AppHandle* early_handle = nullptr;
    builder.early([&early_handle](shell::AppHandle& app) { early_handle = &app; });
    auto app = builder.build(config::build_app_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().display(), "cannot load the window: no memory");
    EXPECT_EQ(builder.handle().get(), early_handle);  // so the exit event still reaches the server
}

TEST(DeferredAppHandle, RefusesRequestsPastItsLimitUntilTheWindowIsThere) {
    shell::DeferredAppHandle handle;
    for (std::size_t i = 0; i < shell::DeferredAppHandle::kWaitingLimit; ++i) ASSERT_TRUE(handle.emit("e", nullptr));
    auto refused = handle.navigate("main", "http://127.0.0.1:4000/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the window is not ready for more requests");
    std::string outcome;
    handle.open_uri("https://example.com/", [&outcome](Result<void> r) { outcome = r ? "opened" : r.error().display(); });
    EXPECT_EQ(outcome, "the window is not ready for more requests");

    std::vector<std::string> trace;
    handle.attach(std::make_shared<RecordingWindow>(trace));
    EXPECT_EQ(trace.size(), shell::DeferredAppHandle::kWaitingLimit);
    EXPECT_TRUE(handle.navigate("main", "http://127.0.0.1:4000/"));
    EXPECT_EQ(trace.back(), "navigate main http://127.0.0.1:4000/");
}

TEST(Startup, ContextIsProducedOnItsOwnThread) {
    const config::AppContext ctx = produce_context();
    EXPECT_EQ(ctx.config.identifier, "com.quillmeadow.desktop");
    EXPECT_EQ(ctx.permissions.size(), 100u);
}

TEST(ExitEvent, EndsTheAppsServer) {
    fakes::FakeAppHandle app;
    auto server = std::make_shared<supervisor::AppServer>();
    app.values().manage(server);
    auto child = supervisor::spawn(fakes::idle_child(), core::runtime());
    ASSERT_TRUE(child);
    const pid_t pid = child->handle.pid();
    server->adopt(std::move(child->handle));

    on_run_event(app, shell::RunEvent::ready, supervisor::kExitGrace);
    on_run_event(app, shell::RunEvent::exit_requested, supervisor::kExitGrace);
    EXPECT_FALSE(fakes::ends_within(pid, std::chrono::milliseconds(0)));  // only the exit event ends it

    on_run_event(app, shell::RunEvent::exit, supervisor::kExitGrace);
    EXPECT_FALSE(server->holds_child());
    EXPECT_TRUE(fakes::ends_within(pid, std::chrono::seconds(10)));
}

// Windows has no request to end a console-less child: it is ended at once.
#ifndef _WIN32
TEST(ExitEvent, TheServerMayFinishOnSigtermOrIsEndedAfterTheGraceAndNothingOfItsGroupIsLeft) {
    struct Case {
        const char* what;
        fakes::OnSigterm on_sigterm;
        std::chrono::milliseconds grace;
    };
    const Case cases[] = {
        // The grace is longer than the wait below, so waiting it out fails the
        // test, and shorter than the test's time limit, so that failure is
        // reported: a server that ends at once is not waited for.
        {"finishes on SIGTERM", fakes::OnSigterm::finish, std::chrono::seconds(30)},
        {"ignores SIGTERM", fakes::OnSigterm::ignore, std::chrono::milliseconds(50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::TempDir dir;
        const auto saved = dir.path / "saved";
        fakes::FakeAppHandle app;
        auto server = std::make_shared<supervisor::AppServer>();
        app.values().manage(server);
        auto [child, grandchild] = fakes::spawn_sigterm_child(c.on_sigterm, saved);
        const pid_t pid = child.handle.pid();
        server->adopt(std::move(child.handle));

        auto exit = std::async(std::launch::async, [&] { on_run_event(app, shell::RunEvent::exit, c.grace); });
        ASSERT_EQ(exit.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(fakes::slurp(saved), c.on_sigterm == fakes::OnSigterm::finish ? "saved" : "");
        EXPECT_TRUE(fakes::ends_within(pid, std::chrono::seconds(10)));
        // What it started ignores SIGTERM: it is ended with the group.
        EXPECT_TRUE(fakes::ends_within(grandchild, std::chrono::seconds(10)));
    }
}
#endif

TEST(ExitEvent, WithoutAServerOrItsChildEndsNothingAndWaitsForNothing) {
    // A process the slot does not hold, which must outlive the exit.
    auto other = supervisor::spawn(fakes::idle_child(), core::runtime());
    ASSERT_TRUE(other);
    const pid_t other_pid = other->handle.pid();
    // Shared with the thread, which a failed wait leaves behind.
    auto app = std::make_shared<fakes::FakeAppHandle>();
    auto server = std::make_shared<supervisor::AppServer>();
    constexpr auto kGrace = std::chrono::hours(1);  // no child: nothing to give that grace to
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread([app, server, kGrace, done = std::move(done)]() mutable {
        on_run_event(*app, shell::RunEvent::exit, kGrace);  // no server registered
        app->values().manage(server);
        on_run_event(*app, shell::RunEvent::exit, kGrace);  // a server with no child
        done.set_value();
    }).detach();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(server->holds_child());
    EXPECT_EQ(app->values().find<supervisor::AppServer>(), server);
    EXPECT_FALSE(fakes::ends_within(other_pid, std::chrono::milliseconds(0)));
    EXPECT_TRUE(other->handle.kill());
}
