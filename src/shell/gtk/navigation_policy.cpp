#include "shell/gtk/navigation_policy.hpp"

#include "logging/log.hpp"
#include "shell/gtk/main_loop.hpp"

#include <algorithm>
#include <deque>

namespace quillmeadow::shell::gtk {

namespace {

// WebKit does not say which frame a navigation is for, only whether a
// response is the main frame's document. So a link the user clicked is
// remembered here until the main frame's document for it arrives (or fails
// to load); a click in a sub-frame is simply never claimed.
struct GuardState {
    NavigationGuard guard;
    std::deque<std::string> clicked;  // newest last
    static constexpr std::size_t kRemembered = 8;

    bool take_click(const std::string& uri) {
        auto it = std::find(clicked.begin(), clicked.end(), uri);
        if (it == clicked.end()) return false;
        clicked.erase(it);
        return true;
    }
};

AppOrigins app_origins(WebKitWebView* view, const GuardState& state) {
    const char* current = webkit_web_view_get_uri(view);
    const std::string_view uri = current ? current : "";
    return {uri.empty() || uri.starts_with("app://localhost/"), state.guard.server_port()};
}

void carry_out(NavigationVerdict verdict, const std::string& uri, GuardState& state) {
    if (verdict == NavigationVerdict::open_externally) {
        state.guard.open_externally(uri);
    } else if (verdict == NavigationVerdict::cancel) {
        logging::info("blocked a navigation of the main window to " + origin_for_log(uri));
    }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    expect_main_thread("decide-policy");
    auto& state = *static_cast<GuardState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const auto verdict = decide_main_frame_document(uri, state.take_click(uri), app_origins(view, state));
        if (verdict == NavigationVerdict::allow) return FALSE;
        webkit_policy_decision_ignore(decision);
        carry_out(verdict, uri, state);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // the app has one window
        return TRUE;
    }
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            webkit_navigation_action_is_user_gesture(action);
    const auto origins = app_origins(view, state);
    const auto verdict = decide_navigation(uri, user_click, origins);
    if (verdict == NavigationVerdict::allow) {
        if (user_click && !is_app_origin(uri, origins)) {
            state.clicked.push_back(uri);
            if (state.clicked.size() > GuardState::kRemembered) state.clicked.pop_front();
        }
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    carry_out(verdict, uri, state);
    return TRUE;
}

// A main-frame document that fails before its response (no network, no such
// host) would otherwise replace the app with an error page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
    expect_main_thread("load-failed");
    auto& state = *static_cast<GuardState*>(data);
    const std::string uri = failing_uri ? failing_uri : "";
    const auto verdict = decide_main_frame_document(uri, state.take_click(uri), app_origins(view, state));
    if (verdict == NavigationVerdict::allow) return FALSE;
    if (verdict == NavigationVerdict::open_externally) state.guard.open_externally(uri);
    return TRUE;  // the app's page stays
}

}  // namespace

void guard_navigation(WebKitWebView* view, NavigationGuard guard) {
    auto* state = new GuardState{std::move(guard), {}};
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), state,
                          [](gpointer p, GClosure*) { delete static_cast<GuardState*>(p); }, GConnectFlags{});
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
}

}  // namespace quillmeadow::shell::gtk
