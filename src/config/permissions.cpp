#include "config/permissions.hpp"

#include <initializer_list>
#include <utility>

namespace quillmeadow::config {

namespace {

// Default sets of the built-in services, then the single grants beyond them.
constexpr std::initializer_list<const char*> kApp = {
    "name", "version", "identifier", "bundle_type", "shell_version", "register_listener",
    "remove_listener"};
constexpr std::initializer_list<const char*> kEvent = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::initializer_list<const char*> kImage = {"new", "from_bytes", "from_path", "rgba",
                                                       "size"};
constexpr std::initializer_list<const char*> kMenu = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
    "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
    "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon",
    "set_as_windows_menu", "set_as_help_menu"};
constexpr std::initializer_list<const char*> kPath = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
    "is_absolute"};
constexpr std::initializer_list<const char*> kResources = {"close"};
constexpr std::initializer_list<const char*> kTray = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"};
constexpr std::initializer_list<const char*> kWebview = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
constexpr std::initializer_list<const char*> kWindowQueries = {
    "get_all_windows", "inner_position", "outer_position", "inner_size", "outer_size",
    "scale_factor", "title", "theme", "current_monitor", "primary_monitor",
    "available_monitors", "monitor_from_point", "cursor_position", "is_always_on_top",
    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "internal_toggle_maximize"};
// Granted one by one beyond the window service's default set; four queries of
// the default set are granted a second time on their own.
constexpr std::initializer_list<const char*> kWindowSingles = {
    "center", "set_always_on_top", "set_focus", "set_fullscreen", "set_min_size",
    "set_position", "set_resizable", "set_size", "set_visible_on_all_workspaces",
    "current_monitor", "inner_size", "is_fullscreen", "outer_position"};
constexpr std::initializer_list<const char*> kShell = {"open", "execute"};
constexpr std::initializer_list<const char*> kDeepLink = {"get_current"};

// The web view list is empty, so only the window label can match, and "main" holds no wildcard, so
// it must match exactly.
PermissionEntry main_window_local() { return PermissionEntry{{kMainWindowLabel}, {}, OriginKind::local, {}}; }

// Appends to the key's entries and never replaces them. "window:inner_size" stands in both window
// lists, so it ends with two equal entries, and resolve_access returns both for a local page in
// the main window.
void grant(PermissionTable& table, const char* service, std::initializer_list<const char*> commands) {
    for (const char* command : commands)
        table[std::string(service) + ":" + command].push_back(main_window_local());
}

// Both pointers advance together until a '*', which hands the rest of the pattern to a recursive
// call and always returns from there. For "m*n" and "main", the 'm' matches, then "n" is tried
// against "ain", "in" and "n", and the last one succeeds.
bool glob(const char* p, const char* s) {
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            for (const char* t = s;; ++t) {
                if (glob(p + 1, t)) return true;
                // Tested after the attempt, so the empty remainder is tried too; this lets "main*"
                // match "main".
                if (!*t) return false;
            }
        }
        // Text that ends before the pattern fails here, even at a '?', which needs something to
        // match.
        if (!*s || (*p != '?' && *p != *s)) return false;
    }
    // The pattern is used up, so the text must be as well: "main" does not match "main2".
    return !*s;
}

}  // namespace

PermissionTable build_permission_table() {
    // In the table's order: a key granted twice holds its entries in this order.
    const std::pair<const char*, std::initializer_list<const char*>> grants[] = {
        {"app", kApp},         {"event", kEvent},     {"image", kImage},           {"menu", kMenu},
        {"path", kPath},       {"resources", kResources}, {"tray", kTray},         {"webview", kWebview},
        {"window", kWindowQueries}, {"window", kWindowSingles}, {"shell", kShell}, {"deep-link", kDeepLink},
    };
    PermissionTable table;
    for (const auto& [service, commands] : grants) grant(table, service, commands);
    return table;
}

// Letter case counts, as the bytes are compared unchanged.
bool wildcard_matches(const std::string& pattern, const std::string& text) {
    return glob(pattern.c_str(), text.c_str());
}

// The returned pointers refer to entries inside the table, so they are valid only while it lives
// and the entries under that key stay unchanged.
std::vector<const PermissionEntry*> resolve_access(const PermissionTable& table,
                                                   const std::string& key,
                                                   const std::string& window_label,
                                                   const std::string& webview_label,
                                                   const PageOrigin& origin) {
    std::vector<const PermissionEntry*> admitted;
    auto it = table.find(key);
    if (it == table.end()) return admitted;
    for (const auto& entry : it->second) {
        // A local entry admits local pages only. PageOrigin starts as remote, so an origin whose
        // kind was never set gets nothing from local entries.
        if (entry.origin == OriginKind::local && origin.kind != OriginKind::local) continue;
        // A remote entry needs both a remote page and a URL that fits its pattern; the pattern of
        // a local entry is never read.
        if (entry.origin == OriginKind::remote &&
            (origin.kind != OriginKind::remote || !wildcard_matches(entry.remote_pattern, origin.url)))
            continue;
        // One fitting label of either sort is enough. An entry with both lists empty admits
        // nothing.
        bool matched = false;
        for (const auto& p : entry.windows) matched = matched || wildcard_matches(p, window_label);
        for (const auto& p : entry.webviews) matched = matched || wildcard_matches(p, webview_label);
        if (matched) admitted.push_back(&entry);
    }
    return admitted;
}

}  // namespace quillmeadow::config
