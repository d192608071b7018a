/*
 * Hands work to the main loop by wrapping each task in an idle source, and keeps the id of the
 * thread marked as main so that callers can be compared against it.
 */
#include "shell/gtk/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quillmeadow::shell::gtk {

namespace {

// Until a thread is marked this is the id of no thread, so run_on_main queues everything.
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void invoke_on_main(std::function<void()> task) {
    // An idle source always queues; g_main_context_invoke would run the task on
    // the calling thread whenever nobody owns the context.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs once; GLib then drops the source and calls the deleter below.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main(std::function<void()> task) {
    if (std::this_thread::get_id() == g_main_thread.load()) task();
    else invoke_on_main(std::move(task));
}

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

void expect_main_thread([[maybe_unused]] const char* where) {
#ifndef NDEBUG
    if (std::this_thread::get_id() != g_main_thread.load()) {
        std::fprintf(stderr, "%s called off the main thread\n", where);
        std::abort();
    }
#endif
}

}  // namespace quillmeadow::shell::gtk
