/*
 * Carries requests made on any thread over to the GTK main loop. Each method copies what it needs
 * into the posted closure, so the caller's strings may be gone when it runs. Only open_uri reports
 * an outcome, through its `done` callback.
 */
#include "shell/gtk/window_requests.hpp"

#include "logging/log.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/web_context_setup.hpp"

#include <gio/gio.h>

namespace quillmeadow::shell::gtk {

// Copies the callback and not `this`, so the posted work does not depend on this object still
// existing.
void WindowRequests::navigate(const std::string& label, const std::string& url) {
    invoke_on_main([navigate = on_main_.navigate, label, url] { navigate(label, url); });
}

void WindowRequests::emit(const std::string& event, const boost::json::value& payload) {
    invoke_on_main([emit = on_main_.emit, event, payload] { emit(event, payload); });
}

void WindowRequests::open_uri(const std::string& uri, AppHandle::OpenDone done) {
    // Launched on the main loop through GIO's default handler for the scheme, never a shell.
    invoke_on_main([uri, done = std::move(done)]() mutable {
        expect_main_thread("open_uri");
        GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
        keep_engine_settings_out(launch.get());
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), launch.get(), nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                // Takes back the heap copy passed as user data, so it is freed on success and
                // failure alike. GIO calls this once for each launch.
                std::unique_ptr<AppHandle::OpenDone> done(static_cast<AppHandle::OpenDone*>(data));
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
            new AppHandle::OpenDone(std::move(done)));
    });
}

}  // namespace quillmeadow::shell::gtk
