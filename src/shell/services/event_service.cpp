#include "shell/host/command_args.hpp"
#include "shell/services/portable_services.hpp"

#include <cmath>

namespace quillmeadow::shell {

namespace {

std::optional<std::uint64_t> handler_id(CommandCall& call, const char* key) {
    auto n = number_arg(call, key);
    if (!n) return std::nullopt;
    // Page handler ids are whole numbers a page's script can hold exactly.
    if (!(*n >= 0 && *n <= 9007199254740991.0) || std::floor(*n) != *n) {
        reject_invalid_arg(call, key, "expected a whole number");
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*n);
}

boost::json::value payload_of(CommandCall& call) {
    const auto* json = std::get_if<boost::json::value>(&call.args);
    const auto* object = json ? json->if_object() : nullptr;
    const auto* payload = object ? object->if_contains("payload") : nullptr;
    return payload ? *payload : boost::json::value(nullptr);
}

// Emits `event` with the call's payload and answers the call with the outcome.
void emit_and_answer(CommandCall& call, const std::string& event) {
    if (auto r = call.app->emit(event, payload_of(call)); !r) {
        call.reply.reject(boost::json::value(r.error().display()));
        return;
    }
    call.reply.resolve(nullptr);
}

}  // namespace

InstalledService event_service(EventRegistry& events) {
    InstalledService s{"event", nullptr, {}};
    s.commands["listen"] = [&events](CommandCall& call) {
        auto event = string_arg(call, "event");
        if (!event) return;
        auto id = handler_id(call, "handler");
        if (!id) return;
        if (auto r = events.listen({call.webview_id, call.frame}, *event, *id); !r) {
            call.reply.reject(boost::json::value(r.error().display()));
            return;
        }
        call.reply.resolve(boost::json::value(*id));
    };
    s.commands["unlisten"] = [&events](CommandCall& call) {
        auto event = string_arg(call, "event");
        if (!event) return;
        auto id = handler_id(call, "eventId");
        if (!id) return;
        events.unlisten({call.webview_id, call.frame}, *event, *id);
        call.reply.resolve(nullptr);
    };
    s.commands["emit"] = [](CommandCall& call) {
        if (auto event = string_arg(call, "event")) emit_and_answer(call, *event);
    };
    s.commands["emit_to"] = [](CommandCall& call) {
        auto target = string_arg(call, "target");
        if (!target) return;
        auto event = string_arg(call, "event");
        if (!event) return;
        // Every page lives in the main window, so a target is reached by an emission
        // to all of its listeners; another target reaches nobody.
        if (*target == config::kMainWindowLabel) emit_and_answer(call, *event);
        else call.reply.resolve(nullptr);
    };
    return s;
}

}  // namespace quillmeadow::shell
