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

}  // namespace quillmeadow::shell::gtk
