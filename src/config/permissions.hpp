#pragma once
// The compiled page permission table: which service commands a page may call,
// from which window and which kind of origin.

#include <map>
#include <string>
#include <vector>

namespace quillmeadow::config {

// The one window the app opens; the table grants by window label.
inline constexpr const char* kMainWindowLabel = "main";

enum class OriginKind { local, remote };

struct PermissionEntry {
    std::vector<std::string> windows;   // window label patterns
    std::vector<std::string> webviews;  // web view label patterns
    OriginKind origin = OriginKind::local;
    std::string remote_pattern;         // URL pattern for a remote entry
    bool operator==(const PermissionEntry&) const = default;
};

// Command key "<service>:<command>" to the entries that grant it.
using PermissionTable = std::map<std::string, std::vector<PermissionEntry>>;

PermissionTable build_permission_table();

// A page's origin as the permission check sees it.
struct PageOrigin {
    OriginKind kind = OriginKind::remote;
    std::string url;
};

// Wildcard match of a whole text (a window or web view label, or a remote
// URL pattern): '*' any run, '?' one character.
bool wildcard_matches(const std::string& pattern, const std::string& text);

// The entries that admit the call; empty when none does.
std::vector<const PermissionEntry*> resolve_access(const PermissionTable& table,
                                                   const std::string& key,
                                                   const std::string& window_label,
                                                   const std::string& webview_label,
                                                   const PageOrigin& origin);

}  // namespace quillmeadow::config
