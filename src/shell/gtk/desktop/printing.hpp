#pragma once
// Printing: `window.print()` and Ctrl+P open the print dialog; the page gets
// `beforeprint` before the dialog shows and `afterprint` once it is closed,
// whatever the user chose. One print at a time: a page that asks again while
// the dialog is open is not answered.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmeadow::shell::gtk {

void handle_printing(GtkWindow* window, WebKitWebView* view);

}  // namespace quillmeadow::shell::gtk
