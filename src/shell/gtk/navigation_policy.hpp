#pragma once
// Keeps a web view's main frame on the app's origins (see shell/navigation_rules.hpp).

#include "shell/navigation_rules.hpp"
#include "shell/server_port.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

struct NavigationGuard {
    ServerPortSource server_port;
    // Hands a link the user clicked away from the app to the desktop.
    std::function<void(const std::string& uri)> open_externally;
};

// Decides every navigation of `view` from now on; `window.open` opens nothing.
void guard_navigation(WebKitWebView* view, NavigationGuard guard);

// Shows `html`, a page of the shell's own, as the front-end's `uri` in the
// main frame of a guarded `view`, whatever page it shows now; from then on it
// is what any other document the main frame would show is replaced by.
void show_shell_page(WebKitWebView* view, const std::string& uri, const std::string& html);

}  // namespace quillmeadow::shell::gtk
