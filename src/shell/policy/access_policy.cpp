/*
 * Settles a call by the form of its name: a native command, without a colon, needs an app origin;
 * a service command, with one, needs a match in the permission table for its window, web view and
 * origin. An app origin alone does not admit a service command.
 */
#include "shell/policy/access_policy.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmeadow::shell {

namespace {

// Commands the app's own server page needs beyond the table.
constexpr std::array<std::string_view, 4> kServerPageCommands = {
    "event:listen", "event:unlisten", "deep-link:get_current", "shell:open"};

// The origin must be of the remote kind and equal the announced server's, so nothing matches while
// no server is announced.
bool is_server_page(const config::PageOrigin& origin, const AppOrigins& app) {
    return origin.kind == config::OriginKind::remote && app.is_server_origin(origin.url);
}

}  // namespace

bool is_service_command(const std::string& name) { return name.find(':') != std::string::npos; }

std::string refusal_text(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

bool may_call_anything(const config::PageOrigin& origin, const AppOrigins& app) {
    return origin.kind == config::OriginKind::local || is_server_page(origin, app);
}

std::optional<std::string> AccessPolicy::check(const CommandCall& call, const AppOrigins& app) const {
    const bool app_origin = may_call_anything(call.origin, app);
    if (!is_service_command(call.name)) {
        if (app_origin) return std::nullopt;
        return refusal_text(call.name);
    }
    if (!config::resolve_access(table_, call.name, call.window_label, call.webview_label, call.origin)
             .empty())
        return std::nullopt;
    const bool server_page_command =
        std::find(kServerPageCommands.begin(), kServerPageCommands.end(), call.name) !=
        kServerPageCommands.end();
    if (server_page_command && is_server_page(call.origin, app)) {
        // The table is asked again as if the page were local, so these commands still need a match
        // there: event:listen without one is refused.
        config::PageOrigin as_local{config::OriginKind::local, call.origin.url};
        if (!config::resolve_access(table_, call.name, call.window_label, call.webview_label, as_local)
                 .empty())
            return std::nullopt;
    }
    return refusal_text(call.name);
}

}  // namespace quillmeadow::shell
