#pragma once
// What the window shows once the app's server has ended: a page of the
// shell's own, in place of a page whose server (and so whose origin) is gone.
// Nothing restarts the server; the user starts the app again.

#include <webkit2/webkit2.h>

namespace quillmeadow::shell::gtk {

void show_server_stopped(WebKitWebView* view);

}  // namespace quillmeadow::shell::gtk
