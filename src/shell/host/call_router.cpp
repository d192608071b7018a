#include "shell/host/call_router.hpp"

#include <exception>

namespace quillmeadow::shell {

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

void CallRouter::add_service(const InstalledService& service) {
    for (const auto& [command, fn] : service.commands) commands_[service.name + ":" + command] = fn;
}

void CallRouter::route(CommandCall& call) const {
    static const AppOrigins kNoServer;
    if (auto refusal = policy_.check(call, call.app ? *call.app->origins() : kNoServer)) {
        call.reply.reject(boost::json::value(*refusal));
        return;
    }
    try {
        bool taken = false;
        if (is_service_command(call.name)) {
            if (auto it = commands_.find(call.name); it != commands_.end()) {
                it->second(call);  // answers now or, for a launch, once it is done
                taken = true;
            }
        } else if (handler_) {
            taken = handler_(call);
        }
        if (!taken) call.reply.reject(boost::json::value(not_found_text(call.name)));
    } catch (const std::exception& e) {
        // Whatever a page sends ends as an answer, never as a crash of the shell.
        call.reply.reject(boost::json::value("Command " + call.name + " failed: " + e.what()));
    }
}

}  // namespace quillmeadow::shell
