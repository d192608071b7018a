/*
 * Keeps the origin and time of the latest gesture in a record attached to each tracked web view.
 * track_user_activation attaches the record and connects the message handler, on_activation
 * overwrites it on every report, and last_user_activation lends out a pointer to it. A view that
 * was never tracked has no record and reads as one without gestures.
 */
#include "shell/gtk/page/user_activation.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/page_calls.hpp"
#include "shell/gtk/page/page_scripts.hpp"

#include <cstring>

namespace quillmeadow::shell::gtk {

namespace {

constexpr const char* kActivationKey = "quillmeadow-user-activation";
// An origin is short; anything longer is not the shell's script speaking.
constexpr std::size_t kOriginMax = 2048;

void on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    expect_main_thread("activation");
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    GCharPtr origin(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    auto* activation = static_cast<UserActivation*>(g_object_get_data(G_OBJECT(view), kActivationKey));
    if (!activation) return;
    // A message that is not a string, or is too long, still counts as a gesture, but with an empty
    // origin.
    activation->origin = origin && std::strlen(origin.get()) <= kOriginMax ? origin.get() : "";
    activation->at = std::chrono::steady_clock::now();
}

}  // namespace

void track_user_activation(WebKitWebView* view, WebKitUserContentManager* content) {
    // The view owns the record and deletes it when it goes away itself or is tracked again.
    g_object_set_data_full(G_OBJECT(view), kActivationKey, new UserActivation{},
                           [](gpointer p) { delete static_cast<UserActivation*>(p); });
    webkit_user_content_manager_register_script_message_handler_in_world(content, kActivationHandler, kBridgeWorld);
    // Connected for as long as the view lives: the content manager may outlive it.
    g_signal_connect_object(content, (std::string("script-message-received::") + kActivationHandler).c_str(),
                            G_CALLBACK(on_activation), view, GConnectFlags{});
}

const UserActivation* last_user_activation(WebKitWebView* view) {
    const auto* activation = static_cast<const UserActivation*>(g_object_get_data(G_OBJECT(view), kActivationKey));
    // A default time point marks a record that no gesture has reached yet.
    return activation && activation->at != std::chrono::steady_clock::time_point{} ? activation : nullptr;
}

}  // namespace quillmeadow::shell::gtk
