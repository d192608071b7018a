// A desktop portal for tests: owns org.freedesktop.portal.Desktop on the
// session bus with the Settings interface's appearance `color-scheme` (the
// first argument, 0 by default), prints "ready" once it owns the name; a line
// "color-scheme N" on its input changes the setting and says so with
// SettingChanged, as a desktop does when the user switches its style.
#include "bus_service.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

guint32 scheme = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "ReadAll") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "not here");
        return;
    }
    const gchar *space, *key;
    g_variant_get(params, "(&s&s)", &space, &key);
    if (std::string(space) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
        return;
    }
    // Read wraps the value in one more variant than ReadOne.
    GVariant* value = g_variant_new_uint32(scheme);
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
}

void on_line(const char* line) {
    unsigned value = 0;
    if (std::sscanf(line, "color-scheme %u", &value) != 1) return;
    scheme = value;
    g_dbus_connection_emit_signal(bus_service::bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_service::bus, nullptr, nullptr);
    std::printf("changed\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
    const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
    return bus_service::serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kInterface, vtable,
                              on_line);
}
