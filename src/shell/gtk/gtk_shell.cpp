#include "shell/gtk/gtk_shell.hpp"

#include "core/executable_dir.hpp"
#include "logging/log.hpp"
#include "shell/call_router.hpp"
#include "shell/event_registry.hpp"
#include "shell/gtk/builtin_services.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/frontend_scheme.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/navigation_policy.hpp"
#include "shell/gtk/page_calls.hpp"
#include "shell/gtk/page_permissions.hpp"
#include "shell/gtk/page_scripts.hpp"
#include "shell/gtk/printing.hpp"
#include "shell/gtk/window_notice.hpp"
#include "shell/gtk/window_registry.hpp"
#include "shell/spelling_languages.hpp"

#include <boost/json/serialize.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>

namespace quillmeadow::shell::gtk {

namespace {

constexpr const char* kFrontendOrigin = "app://localhost";

class GtkShell;

class GtkAppHandle final : public AppHandle {
public:
    explicit GtkAppHandle(GtkShell& shell) : shell_(shell) {}
    AppValues& values() override { return values_; }
    bool has_window(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> emit(const std::string& event, const boost::json::value& payload) override;
    Result<std::filesystem::path> resource_dir() override;
    void open_uri(const std::string& uri, OpenDone done) override;
    void post(std::function<void()> task) override { invoke_on_main(std::move(task)); }

private:
    GtkShell& shell_;
    AppValues values_;
};

class GtkShell final : public WindowShell {
public:
    Result<void> init(config::AppContext context, ShellParts& parts) override;
    const config::AppContext& context() const override { return context_; }
    AppHandlePtr handle() override { return handle_; }
    int run(RunEventHandler handler) override;

    // Main thread only from here on.
    void navigate_now(const std::string& label, const std::string& url);
    void handle_frame_message(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply);
    void request_exit();
    // The app server's port once the supervisor has it.
    std::optional<std::uint16_t> server_port() const {
        if (auto port = handle_->values().find<ServerPort>()) return port->port;
        return std::nullopt;
    }

    WindowRegistry windows;
    EventRegistry events;

private:
    void create_window(const config::WindowConfig& cfg);
    void on_window_destroyed(const std::string& label);
    void send_run_event(RunEvent event);

    config::AppContext context_;
    std::shared_ptr<GtkAppHandle> handle_ = std::make_shared<GtkAppHandle>(*this);
    std::unique_ptr<CallRouter> router_;
    std::vector<InstalledService> builtins_;
    SetupStep setup_step_;
    RunEventHandler run_handler_;
    WebKitWebContext* web_context_ = nullptr;
    std::uint64_t next_webview_id_ = 1;
    bool exited_ = false;
};

logging::Level level_from_glib(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logging::Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return logging::Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logging::Level::info;
    return logging::Level::debug;
}

// GLib, GTK and WebKit records go through our log, with their domain as the target.
GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < n; ++i) {
        const auto value = [&] {
            return fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                        : std::string_view(static_cast<const char*>(fields[i].value),
                                                           static_cast<std::size_t>(fields[i].length));
        };
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = value();
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = value();
    }
    const auto level = level_from_glib(flags);
    // Debug records are off by default in GLib; keep that, unless G_MESSAGES_DEBUG asks.
    if (level == logging::Level::debug && g_log_writer_default_would_drop(flags, std::string(domain).c_str()))
        return G_LOG_WRITER_HANDLED;
    logging::log(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

bool GtkAppHandle::has_window(const std::string& label) { return shell_.windows.has_window(label); }

Result<void> GtkAppHandle::navigate(const std::string& label, const std::string& url) {
    invoke_on_main([&shell = shell_, label, url] { shell.navigate_now(label, url); });
    return {};
}

Result<void> GtkAppHandle::emit(const std::string& event, const boost::json::value& payload) {
    invoke_on_main([&shell = shell_, event, payload] {
        expect_main_thread("emit");
        shell.events.deliver(event, payload);
    });
    return {};
}

Result<std::filesystem::path> GtkAppHandle::resource_dir() { return executable_dir(); }

void GtkAppHandle::open_uri(const std::string& uri, OpenDone done) {
    // Launched on the main loop through GIO's default handler for the scheme, never a shell.
    invoke_on_main([uri, done = std::move(done)]() mutable {
        expect_main_thread("open_uri");
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
                GError* raw = nullptr;
                if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                    (*done)({});
                    return;
                }
                GErrorPtr error(raw);
                const std::string text = error ? error->message : "unknown error";
                logging::warn("failed to open a link: " + text);
                (*done)(make_error(text));
            },
            new OpenDone(std::move(done)));
    });
}

Result<void> GtkShell::init(config::AppContext context, ShellParts& parts) {
    mark_main_thread();
    context_ = std::move(context);
    // Installed first, so a signal that comes while the shell is still starting
    // waits for the event loop instead of killing the process.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(sig, [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->request_exit();
            return G_SOURCE_CONTINUE;
        }, this);
    g_log_set_writer_func(glib_log_writer, nullptr, nullptr);
    if (!gtk_init_check(nullptr, nullptr))
        return make_error("failed to initialize GTK: cannot open display");

    web_context_ = webkit_web_context_get_default();
    // One window that leaves its loading page once: no back/forward cache and
    // no cache of suspended web processes, which would keep the loading page's
    // process alive beside the app's.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    // Only the front-end itself may show front-end pages: no other page can
    // frame it or send the window back to it.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, "app");
    webkit_web_context_register_uri_scheme(
        web_context_, "app",
        [](WebKitURISchemeRequest* request, gpointer self) {
            serve_frontend(*static_cast<GtkShell*>(self)->context_.frontend, request);
        },
        this, nullptr);

    // Spelling in the languages of the user's locale, suggestions in the context menu.
    std::vector<std::string> locale_names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) locale_names.emplace_back(*name);
    const auto languages = spelling_languages(locale_names);
    webkit_web_context_set_spell_checking_enabled(web_context_, TRUE);
    if (!languages.empty()) {
        std::vector<const gchar*> list;
        for (const auto& language : languages) list.push_back(language.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(web_context_, list.data());
    }
    grant_app_notifications(web_context_, [this] { return server_port(); });

    manage_downloads(web_context_, [this](const std::string& text) {
        for (auto& [label, w] : windows.all()) show_notice(w.notice_area, text);
    });

    router_ = std::make_unique<CallRouter>(context_.permissions, parts.command_handler);
    builtins_ = builtin_services(context_, events, windows);
    for (const auto& service : builtins_) router_->add_service(service);
    for (const auto& service : parts.services) router_->add_service(service);
    setup_step_ = parts.setup_step;

    return {};
}

void GtkShell::create_window(const config::WindowConfig& cfg) {
    expect_main_thread("create_window");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.inner_size.width, cfg.inner_size.height);
    if (cfg.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = cfg.min_inner_size->width;
        geometry.min_height = cfg.min_inner_size->height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), cfg.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), cfg.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), cfg.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(window), cfg.focusable);
    if (context_.default_icon) {
        GBytesPtr pixels(g_bytes_new_static(context_.default_icon,
                                            static_cast<gsize>(context_.icon_width * context_.icon_height * 4)));
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                             context_.icon_width, context_.icon_height,
                                                             context_.icon_width * 4));
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The bridge and link handling run in the page's world, the relay in our own.
    const std::pair<const char*, const char*> scripts[] = {
        {kBridgeScript, nullptr}, {kLinkOpenScript, nullptr}, {kPermissionStateScript, nullptr},
        {kRelayScript, kBridgeWorld}};
    for (const auto& [source, world] : scripts) {
        const auto frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        const auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source, frames, start, world, nullptr, nullptr)
                  : webkit_user_script_new(source, frames, start, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler,
                                                                            kBridgeWorld);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_user_agent(settings, cfg.user_agent.c_str());
    webkit_settings_set_enable_javascript(settings, cfg.javascript);
    GtkWidget* notice_area = with_notice_area(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), with_find_bar(GTK_WINDOW(window), view, notice_area));

    const std::uint64_t id = next_webview_id_++;
    windows.add(ShellWindow{cfg.label, GTK_WINDOW(window), view, id, notice_area});

    struct Ctx {
        GtkShell* shell;
        std::string label;
        std::uint64_t id;
    };
    auto* ctx = new Ctx{this, cfg.label, id};
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                         auto* c = static_cast<Ctx*>(p);
                         c->shell->handle_frame_message(c->label, message, reply);
                         return TRUE;
                     }),
                     ctx);
    g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
        // A new page starts with no listeners: the old page's registrations end here.
        if (ev == WEBKIT_LOAD_COMMITTED) {
            auto* c = static_cast<Ctx*>(p);
            c->shell->events.forget(c->id);
        }
    }), ctx, nullptr, GConnectFlags{});
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
        static_cast<Ctx*>(p)->shell->send_run_event(RunEvent::exit_requested);
        return FALSE;  // an exit request is never refused
    }), ctx);
    g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto* c = static_cast<Ctx*>(p);
        c->shell->on_window_destroyed(c->label);
    }), ctx, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags{});

    guard_navigation(view, NavigationGuard{
        [this] { return server_port(); },
        [handle = handle_](const std::string& uri) {
            handle->open_uri(uri, [](Result<void>) {});  // a failure is logged where it happens
        }});
    use_app_context_menu(view);
    answer_permissions(view, GTK_WINDOW(window), [this] { return server_port(); });
    handle_printing(GTK_WINDOW(window), view);
    forward_file_drops(view, [this](const std::string& event, const boost::json::value& payload) {
        events.deliver(event, payload);
    });
    webkit_web_view_load_uri(view, (std::string(kFrontendOrigin) + cfg.url).c_str());
    if (cfg.visible) gtk_widget_show_all(window);
}

void GtkShell::on_window_destroyed(const std::string& label) {
    if (auto* w = windows.find(label)) events.forget(w->webview_id);
    windows.remove(label);
    if (windows.empty() && !exited_) {
        exited_ = true;
        send_run_event(RunEvent::exit);
        gtk_main_quit();
    }
}

void GtkShell::send_run_event(RunEvent event) {
    if (run_handler_) run_handler_(*handle_, event);
}

void GtkShell::request_exit() {
    expect_main_thread("request_exit");
    send_run_event(RunEvent::exit_requested);
    std::vector<GtkWidget*> open;
    for (auto& [label, w] : windows.all()) open.push_back(GTK_WIDGET(w.window));
    for (GtkWidget* w : open) gtk_widget_destroy(w);
}

int GtkShell::run(RunEventHandler handler) {
    run_handler_ = std::move(handler);
    for (const auto& cfg : context_.config.windows)
        if (cfg.create) create_window(cfg);
    if (setup_step_) {
        if (auto r = setup_step_(*handle_); !r) {
            logging::error("set-up step failed: " + r.error().display());
            return 1;
        }
    }
    send_run_event(RunEvent::ready);
    gtk_main();
    return 0;
}

void GtkShell::navigate_now(const std::string& label, const std::string& url) {
    expect_main_thread("navigate");
    update_app_notifications(web_context_, server_port());
    if (auto* w = windows.find(label)) webkit_web_view_load_uri(w->webview, url.c_str());
}

void GtkShell::handle_frame_message(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply) {
    expect_main_thread("page message");
    auto read = read_frame_message(message, reply);
    if (!read) return;  // malformed, answered already
    auto* w = windows.find(label);
    const std::uint64_t webview_id = w ? w->webview_id : 0;
    if (auto* wait = std::get_if<EventWait>(&*read)) {
        events.wait({webview_id, wait->frame}, std::move(wait->waiter));
        return;
    }
    if (auto* gone = std::get_if<FrameGone>(&*read)) {
        events.forget(FrameKey{webview_id, gone->frame});
        return;
    }
    auto& call = std::get<CommandCall>(*read);
    if (w) {
        call.window_label = w->label;
        call.webview_label = w->label;
        call.webview_id = webview_id;
    }
    call.app = handle_;
    router_->route(call);
}

}  // namespace

std::unique_ptr<WindowShell> make_gtk_shell() { return std::make_unique<GtkShell>(); }

}  // namespace quillmeadow::shell::gtk
