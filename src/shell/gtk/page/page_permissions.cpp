#include "shell/gtk/page/page_permissions.hpp"

#include "logging/log.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/user_activation.hpp"
#include "shell/gtk/page/view_uri.hpp"
#include "shell/policy/navigation_rules.hpp"
#include "shell/policy/rate_limit.hpp"

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quillmeadow::shell::gtk {

namespace {

// A page may show this many notifications a minute; the rest are dropped.
constexpr std::size_t kNotificationsPerMinute = 10;

struct ViewPermissions {
    GtkWindow* window;
    std::shared_ptr<const AppOrigins> app;
    // The app origins this view's page was granted notifications for when it asked.
    std::set<std::string> notifying;
    RateLimit shown;  // the notifications of the last minute
    bool dropping = false;  // said in the log once a burst
};

std::string_view request_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return "notifications";
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "clipboard";
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "camera or microphone";
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "media devices";
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return "pointer lock";
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return "storage access";
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return "media keys";
    return "another permission";
}

// The app origins whose pages asked for notifications and got them: a web
// process started later (after a crash, or for the server's page) starts with
// them, and with no other, so that a page that has not asked reads "default".
// Main thread only.
std::set<std::string>& granted_notifications() {
    static std::set<std::string> origins;
    return origins;
}

// A request names no frame. The engine asks only on a user gesture, so it is
// judged by the frame the user last acted in, and by the main frame's
// document around it. (It never asks for an origin it was given
// notifications for when its web process started.)
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    expect_main_thread("permission-request");
    auto& state = *static_cast<ViewPermissions*>(data);
    const std::string uri = view_uri(view);
    // The engine asks only on a gesture, and only the frame that had it can ask.
    const auto* gesture = last_user_activation(view);
    const std::string asking = gesture ? gesture->origin : origin_for_log(uri);
    const bool notification = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
    if ((notification || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) && state.app->is_app_origin(uri) &&
        gesture && state.app->is_app_origin(gesture->origin)) {
        if (notification) {
            const std::string origin = origin_of(uri);
            state.notifying.insert(origin);
            granted_notifications().insert(origin);
        }
        webkit_permission_request_allow(request);
        return TRUE;
    }
    webkit_permission_request_deny(request);
    logging::info("denied a page's request for " + std::string(request_kind(request)) + " from " + asking);
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data) {
    expect_main_thread("query-permission-state");
    const auto& state = *static_cast<ViewPermissions*>(data);
    const std::string_view name = webkit_permission_state_query_get_name(query);
    GCharPtr origin(webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
    const std::string text = origin ? origin.get() : "";
    auto answer = WEBKIT_PERMISSION_STATE_DENIED;
    if (!text.empty() && state.app->is_app_origin(text)) {
        // Until the page asks, it has not got notifications (what `Notification.permission` says too).
        if (name == "notifications")
            answer = state.notifying.contains(text) ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_PROMPT;
        if (name == "clipboard-read") answer = WEBKIT_PERMISSION_STATE_GRANTED;
    }
    webkit_permission_state_query_finish(query, answer);
    return TRUE;
}

// The engine shows the notification on the desktop; a click on it brings the
// window forward. Only while the window shows an app page (a web process
// keeps what it was granted), and a few a minute.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
    expect_main_thread("show-notification");
    auto& state = *static_cast<ViewPermissions*>(data);
    const std::string uri = view_uri(view);
    if (!state.app->is_app_origin(uri)) return TRUE;
    if (!state.shown.take()) {
        if (!std::exchange(state.dropping, true))
            logging::info("dropping notifications from " + origin_for_log(uri) + ": more than " +
                          std::to_string(kNotificationsPerMinute) + " a minute");
        return TRUE;
    }
    state.dropping = false;
    g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer window) {
        gtk_window_present(GTK_WINDOW(window));
    }), state.window);
    return FALSE;
}

}  // namespace

void update_app_notifications(WebKitWebContext* context, const AppOrigins& app) {
    GList* allowed = nullptr;
    for (const auto& origin : app.all())
        if (granted_notifications().contains(origin))
            allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri((origin + "/").c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, [](gpointer origin) { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); });
}

void grant_app_notifications(WebKitWebContext* context, std::shared_ptr<const AppOrigins> app) {
    using Kept = std::shared_ptr<const AppOrigins>;
    // Asked each time a web process is about to start.
    g_signal_connect_data(context, "initialize-notification-permissions",
                          G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
                              update_app_notifications(ctx, **static_cast<Kept*>(data));
                          }),
                          new Kept(std::move(app)), [](gpointer p, GClosure*) { delete static_cast<Kept*>(p); },
                          GConnectFlags{});
}

void answer_permissions(WebKitWebView* view, GtkWindow* window, std::shared_ptr<const AppOrigins> app) {
    auto* state = new ViewPermissions{window, std::move(app), {}, {kNotificationsPerMinute, std::chrono::minutes(1)}, false};
    g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), state,
                          [](gpointer p, GClosure*) { delete static_cast<ViewPermissions*>(p); }, GConnectFlags{});
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), state);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), state);
}

}  // namespace quillmeadow::shell::gtk
