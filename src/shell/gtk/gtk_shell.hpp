#pragma once
// The GTK 3 + WebKitGTK backend of the window shell.

#include "shell/host/builder.hpp"
#include "shell/host/deferred_app_handle.hpp"

#include <memory>

namespace quillmeadow::shell::gtk {

// The shell, attached to `handle` at once: requests that waited for the
// window are posted to the main loop.
std::unique_ptr<WindowShell> make_gtk_shell(std::shared_ptr<DeferredAppHandle> handle);

}  // namespace quillmeadow::shell::gtk
