#include "shell/gtk/gtk_shell.hpp"

#include "logging/log.hpp"
#include "shell/gtk/desktop/color_scheme.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/loopback_wall.hpp"
#include "shell/gtk/page/navigation_policy.hpp"
#include "shell/gtk/page/page_calls.hpp"
#include "shell/gtk/page/page_replace.hpp"
#include "shell/gtk/web_context_setup.hpp"
#include "shell/gtk/window/window_factory.hpp"
#include "shell/gtk/window/window_notice.hpp"
#include "shell/gtk/window/window_services.hpp"
#include "shell/gtk/window_registry.hpp"
#include "shell/gtk/window_requests.hpp"
#include "shell/host/call_router.hpp"
#include "shell/host/event_registry.hpp"
#include "shell/policy/navigation_rules.hpp"
#include "shell/services/portable_services.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace quillmeadow::shell::gtk {

namespace {

constexpr std::chrono::milliseconds kCookieSettleLimit{2000};
// A running portal answers in a millisecond or two.
constexpr std::chrono::milliseconds kColorSchemeLimit{500};

// The windows' lifecycle on the GTK main loop: created when the loop starts,
// the application ends when the last one is gone.
class GtkShell final : public WindowShell {
public:
    explicit GtkShell(std::shared_ptr<DeferredAppHandle> handle);
    Result<void> init(config::AppContext context, ShellParts& parts) override;
    const config::AppContext& context() const override { return context_; }
    AppHandlePtr handle() override { return handle_; }
    int run(RunEventHandler handler) override;

private:
    // Main thread only, all of them.
    void create_window(const config::WindowConfig& cfg);
    void on_window_destroyed(const std::string& label);
    void navigate(const std::string& label, const std::string& url);
    void send_run_event(RunEvent event);
    void request_exit();
    // The app's server has ended: its origin is no longer the app's.
    void server_stopped();

    config::AppContext context_;
    WindowRegistry windows_;
    EventRegistry events_;
    std::shared_ptr<DeferredAppHandle> handle_;
    std::unique_ptr<CallRouter> router_;
    std::vector<InstalledService> builtins_;
    SetupStep setup_step_;
    RunEventHandler run_handler_;
    WebKitWebContext* web_context_ = nullptr;
    std::unique_ptr<LoopbackWall> wall_;
    std::unique_ptr<CookieKeeper> cookies_;
    std::unique_ptr<DesktopColorScheme> color_scheme_;
    Rendering rendering_ = Rendering::accelerated;
    std::uint64_t next_webview_id_ = 1;
    bool exited_ = false;
};

GtkShell::GtkShell(std::shared_ptr<DeferredAppHandle> handle) : handle_(std::move(handle)) {
    // What waited for the window goes to the main loop now, ahead of what comes later.
    handle_->attach(std::make_shared<WindowRequests>(WindowRequests::OnMainLoop{
        [this](const std::string& label, const std::string& url) { navigate(label, url); },
        [this](const std::string& event, const boost::json::value& payload) {
            expect_main_thread("emit");
            events_.deliver(event, payload);
        }}));
}

Result<void> GtkShell::init(config::AppContext context, ShellParts& parts) {
    mark_main_thread();
    context_ = std::move(context);
    // Before the signal sources below start GLib's worker thread: this sets
    // the environment.
    rendering_ = choose_rendering(rendering_facts());
    prepare_engine(rendering_);
    // Installed before GTK starts, so a signal that comes while the shell is still starting
    // waits for the event loop instead of killing the process.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(sig, [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->request_exit();
            return G_SOURCE_CONTINUE;
        }, this);
    route_glib_log();
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("failed to initialize GTK: cannot open display");
    // Before the first window: a dark desktop's window is dark from its first frame.
    color_scheme_ = std::make_unique<DesktopColorScheme>(kColorSchemeLimit);

    auto web = set_up_web_context(*context_.frontend, handle_->origins(), [this](const std::string& text) {
        for (auto& [label, w] : windows_.all()) show_notice(w.notice_area, text);
    });
    web_context_ = web.context;
    cookies_ = std::move(web.cookies);

    // The pages reach no loopback address but the app's own (a development
    // build's server); the first pages load once this is in force.
    wall_ = std::make_unique<LoopbackWall>();
    handle_->origins()->on_server_withdrawn([this] { invoke_on_main([this] { server_stopped(); }); });
    handle_->origins()->on_reachable_changed([this] {
        invoke_on_main([this] { wall_->allow(handle_->origins()->reachable(), {}); });
    });

    router_ = std::make_unique<CallRouter>(context_.permissions, parts.command_handler);
    builtins_ = portable_services(context_, events_);
    for (auto& service : window_services(context_, windows_)) builtins_.push_back(std::move(service));
    for (const auto& service : builtins_) router_->add_service(service);
    for (const auto& service : parts.services) router_->add_service(service);
    setup_step_ = parts.setup_step;
    return {};
}

void GtkShell::create_window(const config::WindowConfig& cfg) {
    const std::uint64_t id = next_webview_id_++;
    const std::string label = cfg.label;
    windows_.add(create_shell_window(
        cfg, context_, web_context_, rendering_, id,
        WindowHooks{
            .page_message =
                [this, label, id](JSCValue* message, WebKitScriptMessageReply* reply) {
                    enter_frame_message(message, reply, ShellWindow{label, nullptr, nullptr, id, nullptr}, events_,
                                        *router_, handle_);
                },
            // A new page starts with no listeners: the old page's registrations end here.
            .new_document = [this, id] { events_.forget(id); },
            .close_requested = [this] { send_run_event(RunEvent::exit_requested); },
            .destroyed = [this, label] { on_window_destroyed(label); },
            .page_event = [this](const std::string& event,
                                 const boost::json::value& payload) { events_.deliver(event, payload); },
            .app_origins = handle_->origins(),
            .open_externally =
                [handle = handle_](const std::string& uri) {
                    handle->open_uri(uri, [](Result<void>) {});  // a failure is logged where it happens
                },
        }));
    if (auto* w = windows_.find(label)) wall_->attach(webkit_web_view_get_user_content_manager(w->webview));
}

void GtkShell::on_window_destroyed(const std::string& label) {
    if (auto* w = windows_.find(label)) events_.forget(w->webview_id);
    windows_.remove(label);
    if (windows_.empty() && !exited_) {
        exited_ = true;
        gtk_main_quit();  // the exit event follows once the window is off the screen
    }
}

void GtkShell::send_run_event(RunEvent event) {
    if (run_handler_) run_handler_(*handle_, event);
}

void GtkShell::request_exit() {
    expect_main_thread("request_exit");
    send_run_event(RunEvent::exit_requested);
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows_.all()) open.push_back(GTK_WIDGET(w.window));
    for (GtkWidget* w : open) gtk_widget_destroy(w);
}

int GtkShell::run(RunEventHandler handler) {
    run_handler_ = std::move(handler);
    for (const auto& cfg : context_.config.windows) create_window(cfg);
    wall_->allow(handle_->origins()->reachable(), [this](bool) {
        // The loading page is the shell's own: it shows even without a wall.
        for (const auto& cfg : context_.config.windows)
            if (auto* w = windows_.find(cfg.label)) show_first_page(w->webview, cfg);
    });
    if (setup_step_) {
        if (auto r = setup_step_(*handle_); !r) {
            logging::error("set-up step failed: " + r.error().display());
            return 1;
        }
    }
    send_run_event(RunEvent::ready);
    gtk_main();
    // The closed window leaves the screen before the exit event waits for the server to end.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    // The last cookie change of the run is saved before the server is stopped.
    if (cookies_) cookies_->finish(kCookieSettleLimit);
    send_run_event(RunEvent::exit);
    wall_.reset();  // its folder of compiled rules goes with it
    return 0;
}

void GtkShell::server_stopped() {
    expect_main_thread("server_stopped");
    update_app_notifications(web_context_, *handle_->origins());
    for (auto& [label, w] : windows_.all()) show_server_stopped(w.webview);
    // The wall drops the port through the reachable-origins watcher.
}

void GtkShell::navigate(const std::string& label, const std::string& url) {
    expect_main_thread("navigate");
    // A server that ended between its announcement and this turn of the loop is not shown.
    if (!handle_->origins()->is_app_origin(url)) return;
    // The wall lets the server through first; without it the server is not shown.
    wall_->allow(handle_->origins()->reachable(), [this, label, url](bool in_force) {
        if (!in_force || !handle_->origins()->is_app_origin(url)) return;
        // Web processes started from here on may show notifications from the server's origin.
        update_app_notifications(web_context_, *handle_->origins());
        if (auto* w = windows_.find(label)) replace_page(w->webview, url);
    });
}

}  // namespace

std::unique_ptr<WindowShell> make_gtk_shell(std::shared_ptr<DeferredAppHandle> handle) {
    return std::make_unique<GtkShell>(std::move(handle));
}

}  // namespace quillmeadow::shell::gtk
