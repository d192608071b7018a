// Work posted to the GTK main loop runs on the main thread only, whoever posts
// it and whether or not a loop runs yet.
#include "shell/gtk/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quillmeadow::shell::gtk;

// The worker is joined before any iteration of the context, so a count of 0 proves that the task
// was queued, not run in place by a thread that found the context free.
TEST(MainLoop, TasksFromOtherThreadsWaitForTheMainThread) {
    mark_main_thread();
    const auto main_thread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::thread::id ran_on;
    // Nobody owns the main context here: no loop has started.
    std::thread worker([&] {
        invoke_on_main([&] {
            ran_on = std::this_thread::get_id();
            ++ran;
        });
    });
    worker.join();
    EXPECT_EQ(ran.load(), 0) << "ran on the posting thread";
    // Each iteration returns without waiting, so the deadline is looked at every time and a lost
    // task fails the test after ten seconds instead of hanging it.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         ran == 0 && std::chrono::steady_clock::now() < deadline;)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ran_on, main_thread);
}

// Even on the right thread invoke_on_main never runs the task inside the call; the caller's own
// code goes on first.
TEST(MainLoop, ATaskPostedOnTheMainThreadIsQueuedToo) {
    bool ran = false;
    invoke_on_main([&] { ran = true; });
    EXPECT_FALSE(ran);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(ran);
}

TEST(MainLoop, RunOnMainRunsAtOnceOnlyOnTheMainThread) {
    mark_main_thread();
    bool here = false;
    run_on_main([&] { here = true; });
    EXPECT_TRUE(here);
    std::atomic<bool> there{false};
    // The join returns although the task has not run: run_on_main only queues from another thread
    // and does not wait for the main one, which is blocked here.
    std::thread([&] { run_on_main([&] { there = true; }); }).join();
    EXPECT_FALSE(there.load()) << "ran on the posting thread";
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !there && std::chrono::steady_clock::now() < deadline;)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(there.load()) << "never ran on the main thread";
}
