#pragma once
// Keeps a web view's main frame on the app's origins (see shell/navigation_rules.hpp).

#include "shell/policy/app_origins.hpp"
#include "shell/policy/navigation_rules.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace quillmeadow::shell::gtk {

struct NavigationPolicy {
    std::shared_ptr<const AppOrigins> app;
    // Hands a link the user clicked away from the app to the desktop.
    std::function<void(const std::string& uri)> open_externally;
};

// Decides every navigation of `view` from now on; `window.open` opens nothing.
// When the page's web process ends, the app's page is loaded again, or, once
// that has happened 3 times within a minute, a page of the shell's own with a
// button that tries again.
void apply_navigation_policy(WebKitWebView* view, NavigationPolicy policy);

// The app's server has ended: the shell's page that says so replaces
// whatever the main frame of a `view` under the policy shows, now and from then on.
void show_server_stopped(WebKitWebView* view);

}  // namespace quillmeadow::shell::gtk
