#pragma once
// Makes a window of the record: a GTK window whose whole area is a web view
// with the page scripts, the find bar, notices, printing, the navigation
// policy, permissions, file drops and the app's context menu; its first
// page, the front-end's page at `cfg.url`, is loaded apart.

#include "config/app_context.hpp"
#include "shell/gtk/page/page_permissions.hpp"
#include "shell/gtk/window_registry.hpp"
#include "shell/gtk/rendering_mode.hpp"

#include <boost/json/value.hpp>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

// What the window hands to the rest of the shell.
struct WindowHooks {
    std::function<void(JSCValue* message, WebKitScriptMessageReply* reply)> page_message;
    std::function<void()> new_document;  // the main frame committed a new page
    std::function<void()> close_requested;
    std::function<void()> destroyed;
    std::function<void(const std::string& event, const boost::json::value& payload)> page_event;
    std::shared_ptr<const AppOrigins> app_origins;
    std::function<void(const std::string& uri)> open_externally;
};

// Main thread only; `webview_id` names the window's web view to the event registry.
ShellWindow create_shell_window(const config::WindowConfig& cfg, const config::AppContext& context,
                                WebKitWebContext* web_context, Rendering rendering, std::uint64_t webview_id,
                                WindowHooks hooks);

// Loads the window's first page (a development build's server, in a development build).
void show_first_page(WebKitWebView* view, const config::WindowConfig& cfg);

}  // namespace quillmeadow::shell::gtk
