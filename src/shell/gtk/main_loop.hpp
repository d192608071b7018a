#pragma once
// Posting work onto the GLib main loop's thread from any thread, and the
// check that GTK and WebKit are only touched there.

#include <functional>

namespace quillmeadow::shell::gtk {

// Queues `task` on the default main context; it runs later on the thread that
// runs the main loop, never inside this call, even when the caller is that
// thread or no loop runs yet. The task (and its captures) is destroyed there too.
void invoke_on_main(std::function<void()> task);

// Runs `task` now when called on the main thread, else queues it as above.
void run_on_main(std::function<void()> task);

// Makes the calling thread the one GTK belongs to; called once at set-up.
void mark_main_thread();

// In debug builds, ends the process with a message when called off the main
// thread: the backend's entry points call it.
void expect_main_thread(const char* where);

}  // namespace quillmeadow::shell::gtk
