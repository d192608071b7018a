/*
 * Shows a fixed page built into the program in place of whatever the view holds, so showing it
 * needs no answer from a server.
 */
#include "shell/gtk/server_stopped_page.hpp"

#include "shell/gtk/navigation_policy.hpp"

#include <string>

namespace quillmeadow::shell::gtk {

namespace {

// In the loading page's colours; no script, no link, nothing to call.
constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quillmeadow</title><style>
html,body{margin:0;height:100%;background:#0f1115;color:#e7e9ee;font-family:-apple-system,BlinkMacSystemFont,Segoe UI,system-ui,sans-serif}
body{display:flex;flex-direction:column;align-items:center;justify-content:center;gap:.5rem;text-align:center}
h1{margin:0;font-size:1.125rem;font-weight:600}
p{margin:0;font-size:.875rem;opacity:.7}
</style></head>
<body><h1>Quillmeadow stopped working</h1><p>The app's server has stopped. Close this window and start Quillmeadow again.</p></body></html>
)HTML";

}  // namespace

void show_server_stopped(WebKitWebView* view) {
    // The page is given an address under the front-end's origin, the origin followed by
    // "/server-stopped", and its text is passed along directly.
    show_shell_page(view, std::string(kFrontEndOrigin) + "/server-stopped", kPage);
}

}  // namespace quillmeadow::shell::gtk
