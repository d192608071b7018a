#pragma once
// The window and web view services on GTK; what the table grants there but
// the shell does not offer answers so.

#include "shell/gtk/window_registry.hpp"
#include "shell/host/service.hpp"

#include <vector>

namespace quillmeadow::shell::gtk {

std::vector<InstalledService> window_services(const config::AppContext& context, WindowRegistry& windows);

}  // namespace quillmeadow::shell::gtk
