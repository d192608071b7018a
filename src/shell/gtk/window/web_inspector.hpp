#pragma once
// The web inspector, in development builds only: "Inspect Element" in the
// context menu, and Ctrl+Shift+I. A production build has neither.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmeadow::shell::gtk {

void offer_web_inspector(GtkWindow* window, WebKitWebView* view);

}  // namespace quillmeadow::shell::gtk
