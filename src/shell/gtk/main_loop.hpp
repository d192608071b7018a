#pragma once
// Posting work onto the GLib main loop's thread from any thread.

#include <functional>

namespace quillmeadow::shell::gtk {

// Runs `task` on the main context's thread: at once when already there,
// otherwise from an idle callback. The task (and its captures) is destroyed on
// the main thread too.
void invoke_on_main(std::function<void()> task);

}  // namespace quillmeadow::shell::gtk
