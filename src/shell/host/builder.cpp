/*
 * Collects the application's parts, then starts them in a fixed order and stops at the first
 * failure.
 */
#include "shell/host/builder.hpp"

namespace quillmeadow::shell {

Builder& Builder::install(InstalledService service) {
    parts_.services.push_back(std::move(service));
    return *this;
}

// A second call replaces the earlier handler, as with the two steps below, whereas install
// appends.
Builder& Builder::command_handler(CommandHandler handler) {
    parts_.command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    parts_.setup_step = std::move(step);
    return *this;
}

Builder& Builder::early(EarlyStep step) {
    parts_.early_step = std::move(step);
    return *this;
}

Result<void> Builder::set_up_services(const config::AppContext& context, AppHandle& handle, bool before_toolkit) {
    for (const auto& service : parts_.services) {
        // The flag splits the services into two passes, so each one with a set-up action belongs
        // to exactly one.
        if (!service.setup || service.before_toolkit != before_toolkit) continue;
        if (auto r = service.setup(context, handle); !r)
            return make_error("service " + service.name + ": " + r.error().display());
    }
    return {};
}

Result<App> Builder::build(config::AppContext context) {
    auto handle = shell_->handle();
    // What the early step needs (the log) first; then the early step, so that
    // the server's start overlaps the toolkit's and the window's.
    if (auto r = set_up_services(context, *handle, true); !r) return r.error();
    if (parts_.early_step) parts_.early_step(*handle);
    if (auto r = shell_->init(std::move(context), parts_); !r) return r.error();
    // `context` was moved into init, so from here on it must be read from the shell.
    if (auto r = set_up_services(shell_->context(), *handle, false); !r) return r.error();
    // Only success moves the shell out; the builder's handle() is null afterwards.
    return App(std::move(shell_));
}

}  // namespace quillmeadow::shell
