/*
 * Asks the desktop portal over the session bus for the colour preference, then listens for
 * changes, and turns both into GTK's dark-theme property through apply(). Each wait for a reply
 * blocks the caller, while later changes arrive as signals from the main loop. GTK's own
 * preference is remembered before the first write, because that write replaces it in the shared
 * settings object.
 */
#include "shell/gtk/desktop/color_scheme.hpp"

#include "shell/gtk/glib_ptr.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <string_view>

namespace quillmeadow::shell::gtk {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal's values.
constexpr guint32 kPreferDark = 1;
constexpr guint32 kPreferLight = 2;

using VariantPtr = BoxedPtr<GVariant, g_variant_unref>;

// The user's session bus, only where one runs: with none, GIO would start
// one bound to the display, a process that outlives the app.
GDBusConnection* session_bus() {
    const bool known = g_getenv("DBUS_SESSION_BUS_ADDRESS") ||
                       std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) / "bus");
    // The caller owns the reference returned. A failed connection gives null too, so it is handled
    // like a missing bus.
    return known ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
}

// The setting's value, unwrapped from the variants the portal's two methods put it in.
VariantPtr color_scheme(GDBusConnection* bus, std::chrono::milliseconds limit) {
    // Only an unknown method leads on to the second name; any other failure, such as a timeout or
    // an absent portal, ends the loop with null.
    const int timeout = static_cast<int>(limit.count());
    // A portal that is not running is not started for this: its start takes longer than the window's.
    for (const char* method : {"ReadOne", "Read"}) {
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, method,
                                                     g_variant_new("(ss)", kAppearance, kColorScheme),
                                                     G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
                                                     nullptr, &raw));
        GErrorPtr error(raw);
        if (reply) {
            // ReadOne wraps the number once and Read twice: from `(<<uint32 1>>,)` the child is
            // `<<uint32 1>>`, and two rounds of the loop leave `uint32 1`.
            VariantPtr value(g_variant_get_child_value(reply.get(), 0));
            while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
                value.reset(g_variant_get_variant(value.get()));
            return value;
        }
        // An older portal has only Read.
        if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) break;
    }
    return nullptr;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(std::chrono::milliseconds limit) {
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &gtk_prefers_dark_, nullptr);
    bus_ = session_bus();
    if (!bus_) return;
    // Subscribed before the first read, so that a change made between the two is not missed. The
    // bus filters on the appearance namespace as first argument; the key is checked in the
    // handler.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kSettings, "SettingChanged", kPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
            const gchar* key = nullptr;
            GVariant* raw = nullptr;
            // `&s` borrows the key from `parameters`, while `v` hands over a new reference to the
            // unwrapped value, which VariantPtr releases.
            g_variant_get(parameters, "(&s&sv)", nullptr, &key, &raw);
            VariantPtr value(raw);
            if (std::string_view(key) == kColorScheme) static_cast<DesktopColorScheme*>(self)->apply(value.get());
        },
        this, nullptr);
    VariantPtr value = color_scheme(bus_, limit);
    apply(value.get());
}

DesktopColorScheme::~DesktopColorScheme() {
    if (!bus_) return;
    // The session connection is shared within the process and can outlive this object, so a
    // subscription left on it would call into freed memory.
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void DesktopColorScheme::apply(GVariant* value) {
    // Null, another type or an unknown number all end at GTK's remembered setting. If that was
    // dark, 1 gives dark, 2 light, and a return to 0 dark again.
    const guint32 scheme = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    const gboolean dark = scheme == kPreferDark ? TRUE : scheme == kPreferLight ? FALSE : gtk_prefers_dark_;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    // Written only on a difference, to spare GTK a needless change notification.
    if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

bool pages_are_dark() {
    gboolean prefers_dark = FALSE;
    gchar* raw = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name",
                 &raw, nullptr);
    // The theme name is a copy to be freed, whereas the environment's string below is only
    // borrowed.
    GCharPtr theme(raw);
    const char* forced = g_getenv("GTK_THEME");
    return prefers_dark || (theme && g_str_has_suffix(theme.get(), "-dark")) ||
           (forced && g_str_has_suffix(forced, ":dark"));
}

}  // namespace quillmeadow::shell::gtk
