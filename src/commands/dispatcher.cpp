#include "commands/dispatcher.hpp"

#include "commands/oauth_listener.hpp"
#include "shell/services/args.hpp"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <optional>

namespace quillmeadow::commands {

namespace {

constexpr std::string_view kStartOAuth = "start_oauth_loopback_server";
constexpr std::string_view kSetPip = "set_pip_above_fullscreen";

// Decodes a required boolean argument, or rejects the call with the argument failure text.
std::optional<bool> decode_bool(shell::CommandCall& call, const std::string& key) {
    std::string detail;
    if (std::holds_alternative<shell::RawBytes>(call.args)) {
        detail = "command " + call.name + " expected a value for key " + key + " but the IPC call used a bytes payload";
    } else {
        const auto& json = std::get<boost::json::value>(call.args);
        const auto* object = json.if_object();
        const auto* value = object ? object->if_contains(key) : nullptr;
        if (!value) detail = "command " + call.name + " missing required key " + key;
        else if (value->is_bool()) return value->get_bool();
        else detail = "invalid type: " + describe_json(*value) + ", expected a boolean";
    }
    shell::reject_invalid_arg(call, key, detail);
    return std::nullopt;
}

void start_oauth_loopback_server(shell::CommandCall& call) {
    // Whatever the page sends is ignored.
    auto port = start_oauth_listener(call.app);
    if (!port) {
        call.reply.reject(boost::json::value(port.error().display()));
        return;
    }
    call.reply.resolve(boost::json::value(*port));
}

void set_pip_above_fullscreen(shell::CommandCall& call) {
    if (!decode_bool(call, "enabled")) return;
    // Accepted and answered; the window is left exactly as it is.
    call.reply.resolve(nullptr);
}

}  // namespace

std::string describe_json(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
        case boost::json::kind::int64: return "integer `" + std::to_string(value.get_int64()) + "`";
        case boost::json::kind::uint64: return "integer `" + std::to_string(value.get_uint64()) + "`";
        case boost::json::kind::double_: {
            char buf[64];
            auto end = std::to_chars(buf, buf + sizeof buf, value.get_double()).ptr;
            return "floating point `" + std::string(buf, end) + "`";
        }
        case boost::json::kind::string: return "string " + boost::json::serialize(value);
        case boost::json::kind::array: return "sequence";
        case boost::json::kind::object: return "map";
    }
    return "value";
}

bool dispatch(shell::CommandCall& call) {
    if (call.name == kStartOAuth) {
        start_oauth_loopback_server(call);
        return true;
    }
    if (call.name == kSetPip) {
        set_pip_above_fullscreen(call);
        return true;
    }
    return false;
}

}  // namespace quillmeadow::commands
