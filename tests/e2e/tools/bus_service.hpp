#pragma once
// What the tests' desktop services share: one object on the session bus under
// a well-known name, "ready" on standard output once the name is theirs, and
// each line of standard input handed to the service until the input ends.
#include <gio/gio.h>

#include <cstdio>

namespace bus_service {

inline GDBusConnection* bus = nullptr;  // the service's connection, for its signals

// Serves the first interface of `interface_xml` at `path` as `name`; returns
// the process's exit status.
inline int serve(const char* name, const char* path, const char* interface_xml, const GDBusInterfaceVTable& vtable,
                 void (*on_line)(const char* line)) {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
                                 [](GDBusConnection*, const gchar*, gpointer) {
                                     std::printf("ready\n");
                                     std::fflush(stdout);
                                 },
                                 [](GDBusConnection*, const gchar* name, gpointer l) {
                                     std::fprintf(stderr, "cannot own the name %s\n", name);
                                     g_main_loop_quit(static_cast<GMainLoop*>(l));
                                 },
                                 loop, nullptr);
    struct Input {
        GMainLoop* loop;
        void (*on_line)(const char*);
    } input{loop, on_line};
    GIOChannel* channel = g_io_channel_unix_new(0);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
                   [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
                       auto* input = static_cast<Input*>(data);
                       gchar* line = nullptr;
                       if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
                           g_main_loop_quit(input->loop);
                           return G_SOURCE_REMOVE;
                       }
                       input->on_line(line);
                       g_free(line);
                       return G_SOURCE_CONTINUE;
                   },
                   &input);
    g_main_loop_run(loop);
    return 0;
}

}  // namespace bus_service
