#pragma once
// The page's context menu as a desktop app offers it: editing, spelling,
// copying and saving, with no browser navigation (back, forward, stop,
// reload, opening links or media in the window or a new one).

#include <webkit2/webkit2.h>

namespace quillmeadow::shell::gtk {

void strip_browser_items(WebKitContextMenu* menu);

void use_app_context_menu(WebKitWebView* view);

}  // namespace quillmeadow::shell::gtk
