#pragma once

#include "shell/event_registry.hpp"
#include "shell/gtk/window_registry.hpp"
#include "shell/service.hpp"

#include <vector>

namespace quillmeadow::shell::gtk {

// Every built-in service of the window shell: the portable ones and the window
// and web view services on GTK; what the table grants but the shell does not
// offer answers so.
std::vector<InstalledService> builtin_services(const config::AppContext& context, EventRegistry& events,
                                               WindowRegistry& windows);

}  // namespace quillmeadow::shell::gtk
