#pragma once
// The window shell's built-in services that need no toolkit: application
// identity, events and paths, plus placeholders for services this shell does
// not provide.

#include "shell/host/event_registry.hpp"
#include "shell/host/service.hpp"

#include <vector>

namespace quillmeadow::shell {

InstalledService app_service(const config::AppContext& context);
InstalledService event_service(EventRegistry& events);
InstalledService path_service();
// The installed service `shell`: opens links that match its default pattern and
// runs no program, since no scope names one.
InstalledService shell_service();
// Every command the table grants for `service` that nothing else provides
// answers that the shell does not offer it.
InstalledService unavailable_service(const config::PermissionTable& table, const std::string& service);

// Every built-in service a backend offers without its toolkit: app, event,
// path, and those of the table the shell does not offer (image, menu,
// resources, tray). A backend adds its window and web view services.
std::vector<InstalledService> portable_services(const config::AppContext& context, EventRegistry& events);

}  // namespace quillmeadow::shell
