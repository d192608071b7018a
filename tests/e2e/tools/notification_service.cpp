// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the session bus, prints "ready" once it does, then one JSON line per
// notification it is asked to show: {"id":N,"app":...,"summary":...,"body":...}.
// A line "click <id>" on its input invokes that notification's default action.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
guint32 last_id = 0;

std::string json_string(const char* text) {
    GString* out = g_string_new("\"");
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') g_string_append_printf(out, "\\%c", c);
        else if (c < 0x20) g_string_append_printf(out, "\\u%04x", c);
        else g_string_append_c(out, static_cast<char>(c));
    }
    g_string_append_c(out, '"');
    std::string result(out->str);
    g_string_free(out, TRUE);
    return result;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "Notify") {
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
        const guint32 id = replaces ? replaces : ++last_id;
        std::printf("{\"id\":%u,\"app\":%s,\"summary\":%s,\"body\":%s}\n", id, json_string(app).c_str(),
                    json_string(summary).c_str(), json_string(body).c_str());
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "qm-test", "quillmeadow", "1", "1.2"));
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    unsigned id = 0;
    if (std::sscanf(line, "click %u", &id) == 1)
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    g_free(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 [](GDBusConnection*, const gchar*, gpointer) {
                                     std::printf("ready\n");
                                     std::fflush(stdout);
                                 },
                                 [](GDBusConnection*, const gchar*, gpointer l) {
                                     std::fprintf(stderr, "cannot own the notification service's name\n");
                                     g_main_loop_quit(static_cast<GMainLoop*>(l));
                                 },
                                 loop, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
    g_main_loop_run(loop);
    return 0;
}
