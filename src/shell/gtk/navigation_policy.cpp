#include "shell/gtk/navigation_policy.hpp"

#include "logging/log.hpp"
#include "shell/gtk/main_loop.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace quillmeadow::shell::gtk {

namespace {

// WebKit does not say which frame a navigation is for, only whether a
// response is the main frame's document. So a link the user clicked is
// remembered here until the main frame's document for it arrives (or fails
// to load); a click in a sub-frame is simply never claimed.
struct GuardState {
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kRemembered = 8;
    // A click is claimed within this time or not at all.
    static constexpr auto kClickLifetime = std::chrono::seconds(10);
    // One user gesture hands at most one link to the desktop: a page that
    // turns a click into many navigations cannot start a burst of programs.
    static constexpr auto kOpenInterval = std::chrono::seconds(1);

    NavigationGuard guard;
    std::deque<std::pair<std::string, Clock::time_point>> clicked;  // newest last
    std::optional<Clock::time_point> last_open;
    std::string last_app_uri;  // the main frame's last document of an app origin
    // A page of the shell's own: once shown, it stays (the app's page is gone
    // for good); its load is let through once.
    std::string shell_uri, shell_html;
    bool shell_page_pending = false;

    void show_shell_page(WebKitWebView* view) {
        shell_page_pending = true;
        webkit_web_view_load_alternate_html(view, shell_html.c_str(), shell_uri.c_str(), nullptr);
    }

    void remember_click(const std::string& uri) {
        clicked.emplace_back(uri, Clock::now());
        if (clicked.size() > kRemembered) clicked.pop_front();
    }
    bool take_click(const std::string& uri) {
        const auto now = Clock::now();
        std::erase_if(clicked, [&](const auto& c) { return now - c.second > kClickLifetime; });
        auto it = std::find_if(clicked.begin(), clicked.end(), [&](const auto& c) { return c.first == uri; });
        if (it == clicked.end()) return false;
        clicked.erase(it);
        return true;
    }
    void open_externally(const std::string& uri) {
        const auto now = Clock::now();
        if (last_open && now - *last_open < kOpenInterval) {
            logging::info("not opening another link so soon: " + origin_for_log(uri));
            return;
        }
        last_open = now;
        guard.open_externally(uri);
    }
};

AppOrigins app_origins(WebKitWebView* view, const GuardState& state) {
    const char* current = webkit_web_view_get_uri(view);
    const std::string_view uri = current ? current : "";
    return {uri.empty() || uri.starts_with(std::string(kFrontEndOrigin) + "/"), state.guard.server_port()};
}

void carry_out(NavigationVerdict verdict, const std::string& uri, GuardState& state) {
    if (verdict == NavigationVerdict::open_externally) {
        state.open_externally(uri);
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
    if (state.shell_page_pending && uri == state.shell_uri &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action)) {
        state.shell_page_pending = false;
        return FALSE;
    }
    const bool user_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            webkit_navigation_action_is_user_gesture(action);
    const auto origins = app_origins(view, state);
    const auto verdict = decide_navigation(uri, user_click, origins);
    if (verdict == NavigationVerdict::allow) {
        if (user_click && !is_app_origin(uri, origins)) state.remember_click(uri);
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
    if (verdict == NavigationVerdict::open_externally) state.open_externally(uri);
    return TRUE;  // the app's page stays
}

// The last line: a main-frame document that no check could stop (about:blank
// asks for no response, and a navigation does not say which frame it is for)
// is replaced by the app's page again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    expect_main_thread("load-changed");
    auto& state = *static_cast<GuardState*>(data);
    state.clicked.clear();
    const char* current = webkit_web_view_get_uri(view);
    const std::string uri = current ? current : "";
    if (is_app_origin(uri, app_origins(view, state))) {
        state.last_app_uri = uri;
        return;
    }
    logging::info("blocked a navigation of the main window to " + origin_for_log(uri));
    // Once the shell's own page stands for the app, it is what comes back.
    if (!state.shell_uri.empty()) state.show_shell_page(view);
    else if (!state.last_app_uri.empty()) webkit_web_view_load_uri(view, state.last_app_uri.c_str());
}

constexpr const char* kGuardKey = "quillmeadow-navigation-guard";

}  // namespace

void guard_navigation(WebKitWebView* view, NavigationGuard guard) {
    auto* state = new GuardState{std::move(guard), {}};
    // Owned by the view, freed after its signals are gone.
    g_object_set_data_full(G_OBJECT(view), kGuardKey, state, [](gpointer p) { delete static_cast<GuardState*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
}

void show_shell_page(WebKitWebView* view, const std::string& uri, const std::string& html) {
    expect_main_thread("show_shell_page");
    auto* state = static_cast<GuardState*>(g_object_get_data(G_OBJECT(view), kGuardKey));
    if (!state) return;
    state->shell_uri = uri;
    state->shell_html = html;
    state->show_shell_page(view);
}

}  // namespace quillmeadow::shell::gtk
