#include "shell/gtk/page/navigation_policy.hpp"

#include "config/development.hpp"
#include "logging/log.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/app_page.hpp"
#include "shell/gtk/page/clicked_links.hpp"
#include "shell/gtk/page/crash_recovery.hpp"
#include "shell/gtk/page/development_wait.hpp"
#include "shell/gtk/page/shell_pages.hpp"
#include "shell/gtk/page/view_uri.hpp"

#include <utility>

namespace quillmeadow::shell::gtk {

namespace {

// What the handlers of one view share: each part keeps the state of its own job.
struct PolicyState {
    explicit PolicyState(NavigationPolicy policy) : page(policy.app), links(std::move(policy.open_externally)) {}

    AppPage page;
    ClickedLinks links;
    CrashRecovery recovery;
    DevelopmentWait development;
};

MainFrame main_frame(WebKitWebView* view, const PolicyState& state) {
    const std::string uri = view_uri(view);
    return {state.page.origins(), uri.empty() || uri.starts_with(std::string(kFrontEndOrigin) + "/")};
}

void carry_out(NavigationVerdict verdict, const std::string& uri, PolicyState& state) {
    if (verdict == NavigationVerdict::open_externally) {
        state.links.open_externally(uri);
    } else if (verdict == NavigationVerdict::cancel) {
        logging::info("blocked a navigation of the main window to " + origin_for_log(uri));
    }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    expect_main_thread("decide-policy");
    auto& state = *static_cast<PolicyState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const auto verdict = decide_main_frame_document(uri, state.links.take(uri), state.page.origins());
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
    // A development build's server is the app only while it is the user's own,
    // at every address its host name leads to.
    if (config::under_development_url(uri)) {
        if (auto refusal = development_server_refusal(uri)) {
            webkit_policy_decision_ignore(decision);
            state.development.wait(view, state.page, uri, *refusal);
            return TRUE;
        }
    }
    const auto navigation_type = webkit_navigation_action_get_navigation_type(action);
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (navigation_type == WEBKIT_NAVIGATION_TYPE_OTHER && !gesture && !webkit_navigation_action_is_redirect(action) &&
        state.page.take_own_load(uri))
        return FALSE;
    // The button of the shell's page after repeated crashes.
    if (uri == std::string(kFrontEndOrigin).append(kTryAgainPath) && navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        gesture && state.page.may_try_again()) {
        webkit_policy_decision_ignore(decision);
        state.page.end_stand_in();
        state.page.show(view);
        return TRUE;
    }
    const bool user_click = navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && gesture;
    const auto verdict = decide_navigation(uri, user_click, main_frame(view, state));
    if (verdict == NavigationVerdict::allow) {
        if (user_click && !state.page.origins().is_app_origin(uri)) state.links.remember(uri);
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    carry_out(verdict, uri, state);
    return TRUE;
}

// A main-frame document that fails before its response (no network, no such
// host) would otherwise replace the app with an error page.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    expect_main_thread("load-failed");
    auto& state = *static_cast<PolicyState*>(data);
    const std::string uri = failing_uri ? failing_uri : "";
    // A load that another one replaced, or that a policy stopped, is no sign of a missing server.
    const bool superseded = error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                      error->domain == WEBKIT_POLICY_ERROR);
    // While waiting, a page of the server that was refused (it led elsewhere)
    // keeps the shell's page up, and the server is asked again.
    if (config::under_development_url(uri) && (!superseded || state.development.waiting())) {
        state.development.wait(view, state.page, uri);
        return TRUE;
    }
    const auto verdict = decide_main_frame_document(uri, state.links.take(uri), state.page.origins());
    if (verdict == NavigationVerdict::allow) return FALSE;
    if (verdict == NavigationVerdict::open_externally) state.links.open_externally(uri);
    return TRUE;  // the app's page stays
}

// The last line: a main-frame document that no check could stop (about:blank
// asks for no response, and a navigation does not say which frame it is for)
// is replaced by the app's page again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    expect_main_thread("load-changed");
    auto& state = *static_cast<PolicyState*>(data);
    state.links.forget();
    const std::string uri = view_uri(view);
    if (state.page.origins().is_app_origin(uri)) {
        state.development.committed(state.page, uri);
        state.page.committed(uri);
        return;
    }
    logging::info("blocked a navigation of the main window to " + origin_for_log(uri));
    // Once the shell's own page stands for the app, it is what comes back.
    if (state.page.standing_in()) state.page.show(view);
    else if (!state.page.last().empty()) webkit_web_view_load_uri(view, state.page.last().c_str());
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    expect_main_thread("web-process-terminated");
    auto& state = *static_cast<PolicyState*>(data);
    state.recovery.web_process_ended(view, state.page, reason);
}

constexpr const char* kPolicyKey = "quillmeadow-navigation-policy";

}  // namespace

void apply_navigation_policy(WebKitWebView* view, NavigationPolicy policy) {
    auto* state = new PolicyState(std::move(policy));
    // Owned by the view, freed after its signals are gone.
    g_object_set_data_full(G_OBJECT(view), kPolicyKey, state, [](gpointer p) { delete static_cast<PolicyState*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
}

void show_server_stopped(WebKitWebView* view) {
    expect_main_thread("show_server_stopped");
    auto* state = static_cast<PolicyState*>(g_object_get_data(G_OBJECT(view), kPolicyKey));
    if (!state) return;
    state->page.stand_in(std::string(kFrontEndOrigin).append(kServerStoppedPath), true);
    state->page.show(view);
}

}  // namespace quillmeadow::shell::gtk
