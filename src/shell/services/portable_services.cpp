/*
 * Collects the services by calling one factory for each, in a fixed order.
 */
#include "shell/services/portable_services.hpp"

namespace quillmeadow::shell {

// The event service's commands hold a reference to `events`, so the registry must outlive them.
std::vector<InstalledService> portable_services(const config::AppContext& context, EventRegistry& events) {
    std::vector<InstalledService> services;
    services.push_back(app_service(context));
    services.push_back(event_service(events));
    services.push_back(path_service());
    for (const char* name : {"image", "menu", "resources", "tray"})
        services.push_back(unavailable_service(context.permissions, name));
    return services;
}

}  // namespace quillmeadow::shell
