#pragma once
// The compiled-in application context: identity, the main window, the link
// schemes, the embedded front-end, the icon and the permission table.
// Built once at start-up and read-only afterwards.

#include "config/frontend.hpp"
#include "config/permissions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmeadow::config {

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The main window's record as far as it differs from the window shell's
// defaults. The rest of the record (resizable, closable, decorated, shown and
// focused when created, not fullscreen, maximized, transparent or always on
// top, scripting on, no keyboard zoom, no extensions, the default data folder)
// is what GTK and WebKitGTK do anyway, so nothing sets it.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // application path of the embedded front-end
    Size inner_size;
    std::optional<Size> min_inner_size;
    std::string user_agent;
};

struct PackageInfo {
    std::string name;  // product name: the log file's name, `app:name`
    std::string version;  // `app:version`; nothing compares versions
};

struct Config {
    std::string identifier;  // the data folder's name, `app:identifier`
    std::vector<WindowConfig> windows;
    std::vector<std::string> deep_link_schemes;  // start-up links of these schemes reach the page
};

struct AppContext {
    Config config;
    PackageInfo package;
    const EmbeddedFrontend* frontend = nullptr;
    const unsigned char* default_icon = nullptr;  // 32x32 RGBA
    int icon_width = 0, icon_height = 0;
    PermissionTable permissions;
};

inline constexpr const char* kIdentifier = "com.quillmeadow.desktop";
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/618.3.7 (KHTML, like Gecko) "
    "Version/17.4 Safari/618.3.7 QuillmeadowDesktop/1.0";

// Builds the application context from the compiled-in values.
AppContext build_app_context();

}  // namespace quillmeadow::config
