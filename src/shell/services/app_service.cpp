/*
 * Builds command tables whose answers are fixed beforehand: app_service resolves with values taken
 * from the context when it is called, and unavailable_service rejects each command that the
 * permission table names for one service. Neither gives a setup action.
 */
#include "shell/services/portable_services.hpp"

namespace quillmeadow::shell {

namespace {

// The handler holds its own copy of the value, so it can answer repeatedly and does not need the
// context to live on.
ServiceCommand answer_with(boost::json::value value) {
    return [value](CommandCall& call) { call.reply.resolve(value); };
}

}  // namespace

InstalledService app_service(const config::AppContext& context) {
    InstalledService s{"app", nullptr, {}};
    s.commands["name"] = answer_with(boost::json::value(context.package.name));
    s.commands["version"] = answer_with(boost::json::value(context.package.version));
    s.commands["identifier"] = answer_with(boost::json::value(context.config.identifier));
    // Not installed through a package format that the shell can tell.
    s.commands["bundle_type"] = answer_with(nullptr);
    s.commands["shell_version"] = answer_with(boost::json::value(context.package.version));
    s.commands["register_listener"] = answer_with(nullptr);
    s.commands["remove_listener"] = answer_with(nullptr);
    return s;
}

InstalledService unavailable_service(const config::PermissionTable& table, const std::string& service) {
    InstalledService s{service, nullptr, {}};
    const std::string prefix = service + ":";
    for (const auto& [key, entries] : table) {
        // Matches only at the start of the key. The colon in the prefix keeps service "app" from
        // taking "app2:name", while "app:name" yields the command "name".
        if (key.rfind(prefix, 0) != 0) continue;
        s.commands[key.substr(prefix.size())] = [](CommandCall& call) {
            call.reply.reject(boost::json::value("Command " + call.name + " is not available in this shell"));
        };
    }
    return s;
}

}  // namespace quillmeadow::shell
