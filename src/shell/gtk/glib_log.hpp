#pragma once
// GLib, GTK and WebKit records go through our log, with their domain as the target.

namespace quillmeadow::shell::gtk {

void route_glib_log();

}  // namespace quillmeadow::shell::gtk
