#pragma once
// Find in the page: Ctrl+F opens a bar above the page that highlights what is
// typed (any case, wrapping around); Enter and Ctrl+G go to the next match,
// Shift+Enter and Shift+Ctrl+G to the previous one; Esc closes it and gives
// the page its focus back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmeadow::shell::gtk {

// Puts the find bar above `content` (which shows `view`) in `window`;
// returns the widget to add to the window in place of the content.
GtkWidget* with_find_bar(GtkWindow* window, WebKitWebView* view, GtkWidget* content);

}  // namespace quillmeadow::shell::gtk
