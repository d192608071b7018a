/*
 * Collects the services, command handler and setup step, then hands them to the shell in build.
 * The shell is initialised before the services are set up, since each setup takes its context and
 * handle.
 */
#include "shell/builder.hpp"

namespace quillmeadow::shell {

Builder& Builder::install(InstalledService service) {
    parts_.services.push_back(std::move(service));
    return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
    parts_.command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    parts_.setup_step = std::move(step);
    return *this;
}

Result<App> Builder::build(config::AppContext context) {
    if (auto r = shell_->init(std::move(context), parts_); !r) return r.error();
    auto handle = shell_->handle();
    for (const auto& service : parts_.services) {
        if (!service.setup) continue;
        // Runs in the order of installation; the first failure ends the build, and later services
        // are not set up.
        if (auto r = service.setup(shell_->context(), *handle); !r)
            return make_error("service " + service.name + ": " + r.error().display());
    }
    return App(std::move(shell_));
}

}  // namespace quillmeadow::shell
