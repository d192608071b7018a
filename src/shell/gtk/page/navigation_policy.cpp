#include "shell/gtk/page/navigation_policy.hpp"

#include "config/development.hpp"
#include "logging/log.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/shell_pages.hpp"
#include "supervisor/listener_owner.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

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
    // A page whose web process ends this often is not loaded again by itself.
    static constexpr std::size_t kCrashesBeforeGivingUp = 3;
    static constexpr auto kCrashWindow = std::chrono::minutes(1);

    NavigationGuard guard;
    std::deque<std::pair<std::string, Clock::time_point>> clicked;  // newest last
    std::optional<Clock::time_point> last_open;
    std::string last_app_uri;  // the main frame's last document of an app origin
    // A page of the shell's own in place of the app's: for good once the
    // server has stopped (`shell_page_stays`), else until the user tries again.
    std::string shell_uri;
    bool shell_page_stays = false;
    std::string allowed_once;  // a load of the shell's own, let through once
    std::deque<Clock::time_point> crashes;  // the web process's ends of the last minute
    // A development build whose server does not answer: its page is loaded
    // again every kDevelopmentRetry while the shell's page waits in its place.
    static constexpr guint kDevelopmentRetryMs = 500;
    bool waiting_for_development = false;
    guint development_retry = 0;  // the pending retry's source, or 0

    ~GuardState() {
        if (development_retry) g_source_remove(development_retry);
    }

    void show_shell_page(WebKitWebView* view) { load_own(view, shell_uri); }
    void load_own(WebKitWebView* view, const std::string& uri) {
        allowed_once = uri;
        webkit_web_view_load_uri(view, uri.c_str());
    }
    // The app's page again: the shell's page while it stands for the app,
    // else the app's last page while its origin is still the app's, else the
    // front-end's.
    void show_app_page(WebKitWebView* view) {
        if (!shell_uri.empty()) return show_shell_page(view);
        const bool last_still_ours = !last_app_uri.empty() && guard.app->is_app_origin(last_app_uri);
        load_own(view, last_still_ours ? last_app_uri : std::string(kFrontEndOrigin) + "/");
    }

    // `refusal`: why what answers there is not shown (another user's server);
    // empty while nothing answers.
    void wait_for_development_server(WebKitWebView* view, const std::string& uri, const std::string& refusal = {}) {
        const std::string page = refusal.empty()
                                     ? std::string(kFrontEndOrigin).append(kDevelopmentServerPath)
                                     : std::string(kFrontEndOrigin).append(kDevelopmentServerRefusedPath) + "?why=" +
                                           boost::urls::encode(refusal, boost::urls::unreserved_chars);
        if (!std::exchange(waiting_for_development, true) || page != shell_uri) {
            if (refusal.empty())
                logging::info("the development server does not answer at " + origin_for_log(uri) + ": waiting for it");
            else
                logging::warn("not showing the development server at " + origin_for_log(uri) + ": " + refusal);
            shell_uri = page;
            shell_page_stays = false;
            show_shell_page(view);
        }
        if (development_retry) return;
        struct Retry {
            GuardState* state;
            WebKitWebView* view;
            std::string uri;
        };
        development_retry = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kDevelopmentRetryMs,
            +[](gpointer p) -> gboolean {
                auto& retry = *static_cast<Retry*>(p);
                retry.state->development_retry = 0;
                webkit_web_view_load_uri(retry.view, retry.uri.c_str());
                return G_SOURCE_REMOVE;
            },
            new Retry{this, view, uri}, [](gpointer p) { delete static_cast<Retry*>(p); });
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

// Why the development server at `uri` may not be shown, if it may not: a
// listener of another user's where its host name leads.
std::optional<std::string> development_server_refusal(const std::string& uri) {
    auto url = boost::urls::parse_absolute_uri(uri);
    if (!url) return std::nullopt;
    const std::uint16_t port = url->has_port() ? url->port_number() : url->scheme_id() == boost::urls::scheme::https ? 443 : 80;
    auto checked = supervisor::check_own_listeners_of(std::string(url->host()), port);
    if (checked) return std::nullopt;
    return checked.error().display();
}

MainFrame main_frame(WebKitWebView* view, const GuardState& state) {
    const char* current = webkit_web_view_get_uri(view);
    const std::string_view uri = current ? current : "";
    return {*state.guard.app, uri.empty() || uri.starts_with(std::string(kFrontEndOrigin) + "/")};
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
        const auto verdict = decide_main_frame_document(uri, state.take_click(uri), *state.guard.app);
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
            state.wait_for_development_server(view, uri, *refusal);
            return TRUE;
        }
    }
    const auto navigation_type = webkit_navigation_action_get_navigation_type(action);
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (!state.allowed_once.empty() && uri == state.allowed_once && navigation_type == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !gesture && !webkit_navigation_action_is_redirect(action)) {
        state.allowed_once.clear();
        return FALSE;
    }
    // The button of the shell's page after repeated crashes.
    if (uri == std::string(kFrontEndOrigin).append(kTryAgainPath) && navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        gesture && !state.shell_uri.empty() && !state.shell_page_stays) {
        webkit_policy_decision_ignore(decision);
        state.shell_uri.clear();
        state.show_app_page(view);
        return TRUE;
    }
    const bool user_click = navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && gesture;
    const auto verdict = decide_navigation(uri, user_click, main_frame(view, state));
    if (verdict == NavigationVerdict::allow) {
        if (user_click && !state.guard.app->is_app_origin(uri)) state.remember_click(uri);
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
    auto& state = *static_cast<GuardState*>(data);
    const std::string uri = failing_uri ? failing_uri : "";
    // A load that another one replaced, or that a policy stopped, is no sign of a missing server.
    const bool superseded = error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                                      error->domain == WEBKIT_POLICY_ERROR);
    // While waiting, a page of the server that was refused (it led elsewhere)
    // keeps the shell's page up, and the server is asked again.
    if (config::under_development_url(uri) && (!superseded || state.waiting_for_development)) {
        state.wait_for_development_server(view, uri);
        return TRUE;
    }
    const auto verdict = decide_main_frame_document(uri, state.take_click(uri), *state.guard.app);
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
    if (state.guard.app->is_app_origin(uri)) {
        if (state.waiting_for_development && config::under_development_url(uri)) {
            logging::info("the development server answers: showing it");
            state.waiting_for_development = false;
            state.shell_uri.clear();
        }
        if (uri != state.shell_uri) state.last_app_uri = uri;  // the app's page, not the shell's in its place
        return;
    }
    logging::info("blocked a navigation of the main window to " + origin_for_log(uri));
    // Once the shell's own page stands for the app, it is what comes back.
    if (!state.shell_uri.empty()) state.show_shell_page(view);
    else if (!state.last_app_uri.empty()) webkit_web_view_load_uri(view, state.last_app_uri.c_str());
}

const char* ending_of(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
    }
    return "ended";
}

// The page's web process ended under it (a crash, the out-of-memory killer):
// the window would keep its last picture and answer nothing. The app's page
// comes back, unless it keeps going down.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    expect_main_thread("web-process-terminated");
    auto& state = *static_cast<GuardState*>(data);
    const char* current = webkit_web_view_get_uri(view);
    logging::warn(std::string("the web process of the page ") + origin_for_log(current ? current : "") + " " +
                  ending_of(reason));
    const auto now = GuardState::Clock::now();
    state.crashes.push_back(now);
    while (now - state.crashes.front() > GuardState::kCrashWindow) state.crashes.pop_front();
    if (state.crashes.size() >= GuardState::kCrashesBeforeGivingUp && state.shell_uri.empty()) {
        state.shell_uri = std::string(kFrontEndOrigin).append(kStoppedWorkingPath);
        state.shell_page_stays = false;
    }
    state.show_app_page(view);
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
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
}

void show_server_stopped(WebKitWebView* view) {
    expect_main_thread("show_server_stopped");
    auto* state = static_cast<GuardState*>(g_object_get_data(G_OBJECT(view), kGuardKey));
    if (!state) return;
    state->shell_uri = std::string(kFrontEndOrigin).append(kServerStoppedPath);
    state->shell_page_stays = true;
    state->show_shell_page(view);
}

}  // namespace quillmeadow::shell::gtk
