#pragma once
// The compiled-in application context: identity, the main window, packaging and
// service settings, the embedded front-end, the icon and the permission table.
// Built once at start-up and read-only afterwards.

#include "config/frontend.hpp"
#include "config/permissions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmeadow::config {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build_metadata;
    bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when the text is not a version.
std::optional<SemVer> parse_semver(const std::string& text);

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // application path of the embedded front-end
    Size inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    std::string user_agent;
    bool create = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true;
    bool visible = true, focus = true, focusable = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool incognito = false;
    bool javascript = true;
    bool browser_extensions = false;
    bool center = false;
};

struct DeepLinkSchemes {
    std::vector<std::string> schemes;
    std::vector<std::string> domains;
};

struct DeepLinkSettings {
    std::vector<DeepLinkSchemes> desktop;  // one entry or a list; each may name schemes
    std::vector<std::string> mobile;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    bool freeze_prototype = false;
    bool global_api_object = false;
    bool asset_protocol = false;
    bool isolation = false;
};

struct PackageInfo {
    std::string name;         // product name
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;   // package name
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> icons;
    std::vector<std::string> external_bin;
    DeepLinkSettings deep_link;
    SecurityConfig security;
};

struct AppContext {
    Config config;
    PackageInfo package;
    const EmbeddedFrontend* frontend = nullptr;
    const unsigned char* default_icon = nullptr;  // 32x32 RGBA
    int icon_width = 0, icon_height = 0;
    PermissionTable permissions;

    const WindowConfig* window(const std::string& label) const;
};

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/618.3.7 (KHTML, like Gecko) "
    "Version/17.4 Safari/618.3.7 QuillmeadowDesktop/1.0";

// Builds the application context. Cannot fail for the compiled-in values; a
// malformed compiled-in version would throw.
AppContext build_app_context();

}  // namespace quillmeadow::config
