#include "supervisor/child_process.hpp"
#include "supervisor/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace quillmeadow::supervisor;
namespace asio = boost::asio;

namespace {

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
    EXPECT_EQ(all.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return all.get();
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
        auto first = asio::co_spawn(runtime(), next_event(*child->events), asio::use_future);
        ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(child->handle.kill());
        auto events = collect(child->events);
        EXPECT_FALSE(events.empty());
    }
}
