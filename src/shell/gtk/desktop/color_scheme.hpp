#pragma once
// The desktop's light or dark style. Desktops publish the user's choice as
// `color-scheme` in the XDG desktop portal's appearance settings, which GTK 3
// does not read: the shell reads it and sets GTK's dark preference, which the
// title bars and the pages' `prefers-color-scheme` follow. Without a portal,
// or with no preference, GTK's own settings decide, as for any GTK program.

#include <chrono>

#include <gio/gio.h>

namespace quillmeadow::shell::gtk {

class DesktopColorScheme {
public:
    // Reads the portal's setting (waiting at most `limit` for an answer) and
    // follows it from now on; call after GTK is up, before the first window.
    explicit DesktopColorScheme(std::chrono::milliseconds limit);
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

private:
    void apply(GVariant* value);

    GDBusConnection* bus_ = nullptr;  // held
    guint subscription_ = 0;
    gboolean gtk_prefers_dark_ = FALSE;  // GTK's own setting, for "no preference"
};

// Whether the pages are drawn dark: as the engine decides from GTK's
// settings, its dark preference, a theme named "-dark", or GTK_THEME's
// ":dark" variant.
bool pages_are_dark();

}  // namespace quillmeadow::shell::gtk
