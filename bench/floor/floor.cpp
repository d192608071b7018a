// The floor the shell is measured against: the thinnest program on the same
// engine. One GTK window, one web view loading the URL given, and a script
// message handler "echo" that answers each message with its own value. Given
// a port, the window shows at once and the URL loads as soon as something
// accepts connections on that loopback port (tried every 10 ms): the floor of
// a program that starts its server and its window at the same instant.
//   floor <url> [port]
#include <arpa/inet.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace {

struct Pending {
    WebKitWebView* view;
    const char* url;
    int port;
};

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, value);
                         return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    for (int sig : {SIGTERM, SIGINT})
        g_unix_signal_add(sig, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    static Pending pending{WEBKIT_WEB_VIEW(view), argv[1], argc == 3 ? std::atoi(argv[2]) : 0};
    if (pending.port == 0 || accepts(pending.port)) {
        webkit_web_view_load_uri(pending.view, pending.url);
    } else {
        g_timeout_add(10, [](gpointer) -> gboolean {
            if (!accepts(pending.port)) return G_SOURCE_CONTINUE;
            webkit_web_view_load_uri(pending.view, pending.url);
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
