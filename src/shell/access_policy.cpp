/*
 * Decides whether a page may run a command. classify_origin first marks the page's origin local or
 * remote; check then splits on the command's name. Plain names depend on the origin alone, while
 * names with a colon need a grant in the access table, with a second lookup for a few commands of
 * the app's server page. An empty result from check means allowed; otherwise it holds the refusal
 * text.
 */
#include "shell/access_policy.hpp"

#include "config/development.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillmeadow::shell {

namespace {

// Our own custom protocol: the front-end.
constexpr std::array<std::string_view, 1> kLocalSchemes = {"app"};

// Commands the app's own server page needs beyond the table.
constexpr std::array<std::string_view, 4> kServerPageCommands = {
    "event:listen", "event:unlisten", "deep-link:get_current", "shell:open"};

bool is_server_origin(const config::PageOrigin& origin, std::optional<std::uint16_t> port) {
    return port && origin.kind == config::OriginKind::remote &&
           origin.url == "http://127.0.0.1:" + std::to_string(*port);
}

}  // namespace

config::PageOrigin classify_origin(const std::string& origin) {
    if (config::under_development_url(origin)) return {config::OriginKind::local, origin};
    const auto sep = origin.find("://");
    if (sep != std::string::npos) {
        std::string scheme = origin.substr(0, sep);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::find(kLocalSchemes.begin(), kLocalSchemes.end(), scheme) != kLocalSchemes.end())
            return {config::OriginKind::local, origin};
    }
    return {config::OriginKind::remote, origin};
}

bool is_service_command(const std::string& name) { return name.find(':') != std::string::npos; }

std::string refusal_text(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

bool may_call_anything(const config::PageOrigin& origin, std::optional<std::uint16_t> server_port) {
    return origin.kind == config::OriginKind::local || is_server_origin(origin, server_port);
}

std::optional<std::string> AccessPolicy::check(const CommandCall& call,
                                               std::optional<std::uint16_t> server_port) const {
    const bool app_origin = may_call_anything(call.origin, server_port);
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
    if (server_page_command && is_server_origin(call.origin, server_port)) {
        // The list alone grants nothing: the table must still allow the command to a local page
        // with the same window and webview labels.
        config::PageOrigin as_local{config::OriginKind::local, call.origin.url};
        if (!config::resolve_access(table_, call.name, call.window_label, call.webview_label, as_local)
                 .empty())
            return std::nullopt;
    }
    return refusal_text(call.name);
}

}  // namespace quillmeadow::shell
