// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the session bus, prints "ready" once it does, then one JSON line per
// notification it is asked to show: {"id":N,"app":...,"summary":...,"body":...}.
// A line "click <id>" on its input invokes that notification's default action.
#include "bus_service.hpp"

#include <cstdio>
#include <string>

namespace {

// The argument types must agree with the format strings in on_call: Notify takes (susssasa{sv}i)
// and answers (u), and GetServerInformation answers four strings.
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

// Raised before use, so the first id given out is 1 and 0 stays free to mean "replaces nothing".
guint32 last_id = 0;

std::string json_string(const char* text) {
    GString* out = g_string_new("\"");
    for (const char* p = text; *p; ++p) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall into the
        // control character branch below.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') g_string_append_printf(out, "\\%c", c);
        else if (c < 0x20) g_string_append_printf(out, "\\u%04x", c);
        else g_string_append_c(out, static_cast<char>(c));
    }
    g_string_append_c(out, '"');
    // The copy has to come first, as freeing with TRUE releases the buffer too.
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
        // The & strings are borrowed from params: they are not freed here and must not outlive it.
        // The three null pointers skip the actions, hints and timeout.
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, nullptr);
        // With last_id at 2, a request replacing 0 gets id 3, while one replacing 7 keeps 7 and
        // leaves the counter alone.
        const guint32 id = replaces ? replaces : ++last_id;
        std::printf("{\"id\":%u,\"app\":%s,\"summary\":%s,\"body\":%s}\n", id, json_string(app).c_str(),
                    json_string(summary).c_str(), json_string(body).c_str());
        // Output to a pipe is block buffered, so without the flush a test waiting for this line
        // would not see it yet.
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        // A null value sends an empty reply, matching a method without out arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        // The ^as format reads up to the null entry, so that must stay last.
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "qm-test", "quillmeadow", "1", "1.2"));
    }
}

// Lines of another form are ignored. The id is not compared with those given out: "click 3" emits
// (3, "default") to every subscriber, as the null destination makes it a broadcast.
void on_line(const char* line) {
    unsigned id = 0;
    if (std::sscanf(line, "click %u", &id) == 1)
        g_dbus_connection_emit_signal(bus_service::bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
}

}  // namespace

int main() {
    // The interface declares no properties, so the getter and setter stay null.
    const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    return bus_service::serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kInterface, vtable,
                              on_line);
}
