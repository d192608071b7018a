/*
 * Switches the engine's developer extras by whether a development URL is configured, and connects
 * the shortcut only when there is one.
 */
#include "shell/gtk/window/web_inspector.hpp"

#include "config/development.hpp"

namespace quillmeadow::shell::gtk {

void offer_web_inspector(GtkWindow* window, WebKitWebView* view) {
    const bool development = config::development_url().has_value();
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), development);
    if (!development) return;
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer view) -> gboolean {
        const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        if (mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK) || (event->keyval != GDK_KEY_i && event->keyval != GDK_KEY_I))
            return FALSE;
        webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view)));
        return TRUE;
    }), view);
}

}  // namespace quillmeadow::shell::gtk
