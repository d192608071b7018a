/*
 * Creates a window with its web view and wires both to the caller's hooks. The scripts and their
 * message handler go into a content manager first, the view is built on it, and the signals and
 * helpers are attached after that. Loading is a separate step, show_first_page, so everything is
 * connected before the first document exists. One heap copy of the hooks serves the signal
 * handlers and is freed through the window's destroy connection. Both public functions belong on
 * the main thread.
 */
#include "shell/gtk/window/window_factory.hpp"

#include "config/development.hpp"
#include "shell/gtk/desktop/context_menu.hpp"
#include "shell/gtk/desktop/file_drop.hpp"
#include "shell/gtk/desktop/find_bar.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/navigation_policy.hpp"
#include "shell/gtk/page/page_calls.hpp"
#include "shell/gtk/page/page_scripts.hpp"
#include "shell/gtk/desktop/printing.hpp"
#include "shell/gtk/page/user_activation.hpp"
#include "shell/gtk/web_context_setup.hpp"
#include "shell/gtk/window/web_inspector.hpp"
#include "shell/gtk/window/window_notice.hpp"

#include <gtk/gtk.h>

namespace quillmeadow::shell::gtk {

namespace {

GtkWidget* new_toplevel(const config::WindowConfig& cfg, const config::AppContext& context) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.inner_size.width, cfg.inner_size.height);
    // Without a configured minimum no size hint is set, and GTK's own minimum for the contents
    // applies.
    if (cfg.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = cfg.min_inner_size->width;
        geometry.min_height = cfg.min_inner_size->height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (context.default_icon) {
        // The bytes are not copied, so the icon data must outlive the pixbuf. It is 8-bit RGBA
        // with no row padding: a 32 by 32 icon takes 4096 bytes, 128 to a row.
        GBytesPtr pixels(g_bytes_new_static(context.default_icon,
                                            static_cast<gsize>(context.icon_width * context.icon_height * 4)));
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                             context.icon_width, context.icon_height,
                                                             context.icon_width * 4));
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }
    return window;
}

// The bridge and link handling run in the page's world, the relay and the
// first-edit notice in our own.
GObjectPtr<WebKitUserContentManager> page_scripts() {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The pairs hold references, not copies, which works because the script texts live as long as
    // the program. A null world means the page's own.
    const std::pair<const std::string&, const char*> scripts[] = {
        {bridge_script(), nullptr}, {external_links_script(), nullptr}, {permission_state_script(), nullptr},
        {relay_script(), kBridgeWorld}, {first_edit_script(), kBridgeWorld}, {user_activation_script(), kBridgeWorld}};
    for (const auto& [source, world] : scripts) {
        const auto frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        const auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        // The manager takes its own reference when the script is added; this pointer drops ours at
        // the end of each round.
        BoxedPtr<WebKitUserScript, webkit_user_script_unref> script(
            world ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, nullptr, nullptr)
                  : webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }
    // Registered for kBridgeWorld only, so scripts in the page's own world don't see this handler
    // and have to go through the relay.
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler,
                                                                            kBridgeWorld);
    return content;
}

void connect_hooks(GtkWidget* window, WebKitWebView* view, WebKitUserContentManager* content, WindowHooks* hooks) {
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                         static_cast<WindowHooks*>(p)->page_message(message, reply);
                         // TRUE tells WebKit the message is handled here, so its answer has to
                         // come through `reply`, which page_message receives.
                         return TRUE;
                     }),
                     hooks);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
        // Commit is the point where the new document replaces the old one. During the earlier
        // started and redirected events the old one is still showing.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowHooks*>(p)->new_document();
    }), hooks);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
        static_cast<WindowHooks*>(p)->close_requested();
        // FALSE lets GTK go on to destroy the window, which then runs the destroy handler below.
        return FALSE;  // an exit request is never refused
    }), hooks);
    // The hooks live as long as the window.
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
        // Only this connection carries a function that deletes the hooks, run when the handler is
        // dropped, after destroyed() has been called. The other connections share the same pointer
        // and must not free it.
        static_cast<WindowHooks*>(p)->destroyed();
    }), hooks, [](gpointer p, GClosure*) { delete static_cast<WindowHooks*>(p); }, GConnectFlags{});
}

}  // namespace

ShellWindow create_shell_window(const config::WindowConfig& cfg, const config::AppContext& context,
                                WebKitWebContext* web_context, Rendering rendering, std::uint64_t webview_id,
                                WindowHooks hooks) {
    expect_main_thread("create_window");
    GtkWidget* window = new_toplevel(cfg, context);
    auto content = page_scripts();
    check_spelling_from_first_edit(content.get(), web_context);
    // The web context and content manager can be set only while the view is constructed. The view
    // keeps its own reference to the manager, so `content` may go out of scope on return.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_user_agent(settings, cfg.user_agent.c_str());
    if (rendering == Rendering::software)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* notice_area = with_notice_area(GTK_WIDGET(view));
    // The nesting from the inside out is view, notice area, find bar, window.
    gtk_container_add(GTK_CONTAINER(window), with_find_bar(GTK_WINDOW(window), view, notice_area));

    // `hooks` is moved from here on, so the steps below read `kept`. Connecting it straight away
    // gives it an owner before anything else uses it.
    auto* kept = new WindowHooks(std::move(hooks));
    connect_hooks(window, view, content.get(), kept);
    apply_navigation_policy(view, NavigationPolicy{kept->app_origins, kept->open_externally});
    use_app_context_menu(view);
    track_user_activation(view, content.get());
    answer_permissions(view, GTK_WINDOW(window), kept->app_origins);
    handle_printing(GTK_WINDOW(window), view);
    forward_file_drops(view, kept->page_event);

    offer_web_inspector(GTK_WINDOW(window), view);

    gtk_widget_show_all(window);
    return ShellWindow{cfg.label, GTK_WINDOW(window), view, webview_id, notice_area};
}

void show_first_page(WebKitWebView* view, const config::WindowConfig& cfg) {
    expect_main_thread("show_first_page");
    // A development build shows the development server from the start.
    const auto development = config::development_url();
    // With a development address set, cfg.url is not used. Otherwise cfg.url is appended to the
    // origin as it stands, with no separator added. The temporary strings last until the call
    // returns.
    webkit_web_view_load_uri(view, development ? std::string(*development).c_str()
                                               : (std::string(kFrontEndOrigin) + cfg.url).c_str());
}

}  // namespace quillmeadow::shell::gtk
