#include "shell/gtk/web_context_setup.hpp"

#include "config/app_context.hpp"
#include "logging/log.hpp"
#include "shell/gtk/desktop/downloads.hpp"
#include "shell/gtk/frontend_scheme.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/page/page_calls.hpp"
#include "shell/gtk/page/page_scripts.hpp"
#include "shell/gtk/spelling_languages.hpp"
#include "shell/web_data/web_data.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace quillmeadow::shell::gtk {

namespace {

void register_app_scheme(WebKitWebContext* context, const config::EmbeddedFrontend& frontend) {
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kFrontEndScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kFrontEndScheme);
    // Only the front-end itself may show front-end pages: no other page can
    // frame it or send the window back to it.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, kFrontEndScheme);
    webkit_web_context_register_uri_scheme(
        context, kFrontEndScheme,
        [](WebKitURISchemeRequest* request, gpointer frontend) {
            serve_frontend(*static_cast<const config::EmbeddedFrontend*>(frontend), request);
        },
        const_cast<config::EmbeddedFrontend*>(&frontend), nullptr);
}

constexpr const char* kNoDmaBuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
bool g_no_dmabuf_set_here = false;  // written once, before any other thread

std::vector<std::string> locale_names() {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
    return names;
}

// `texts` as the engine takes a list: pointers into them, then a null.
std::vector<const gchar*> null_terminated(const std::vector<std::string>& texts) {
    std::vector<const gchar*> list;
    for (const auto& text : texts) list.push_back(text.c_str());
    list.push_back(nullptr);
    return list;
}

// The pages' `navigator.language` and the server's Accept-Language: the
// user's languages, most wanted first.
void tell_languages(WebKitWebContext* context) {
    const auto languages = web_languages(locale_names());
    webkit_web_context_set_preferred_languages(context, null_terminated(languages).data());
}

// The spelling languages are set once, for every window of the context.
void check_spelling(WebKitWebContext* context) {
    static bool checked = false;  // main thread only
    if (std::exchange(checked, true)) return;
    const auto languages = spelling_languages(locale_names());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    if (languages.empty()) return;  // the engine's own default then
    webkit_web_context_set_spell_checking_languages(context, null_terminated(languages).data());
}

// Another instance holds the cookie database's lock for a write of a few
// milliseconds; a write of ours waits this long for it.
constexpr std::chrono::milliseconds kCookieLockWait{5000};

struct WebData {
    GObjectPtr<WebKitWebsiteDataManager> manager;
    std::unique_ptr<CookieKeeper> cookies;
};

// The pages' data in the app's own private folders, cookies in a database
// there; in memory for this run only when the folders cannot be made.
WebData web_data() {
    auto folders = prepare_web_data(config::kIdentifier);
    if (!folders) {
        logging::warn("web data kept in memory only: " + folders.error().display());
        return {GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral()), nullptr};
    }
    for (const auto& note : folders->notes) logging::warn(note);
    GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", folders->data.c_str(),
                     "base-cache-directory", folders->cache.c_str(), nullptr)));
    auto* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
    auto database = CookieDatabase::open(folders->cookies, kCookieLockWait);
    if (!database) {
        logging::warn("cookies kept in memory only: " + database.error().display());
        return {std::move(manager), nullptr};
    }
    webkit_cookie_manager_set_persistent_storage(cookies, folders->cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return {std::move(manager), std::make_unique<CookieKeeper>(cookies, std::move(*database))};
}

}  // namespace

void prepare_engine(Rendering rendering) {
    // Without compositing the page arrives as a plain bitmap, and the DMA-BUF
    // path would only cost its set-up: loading and starting a software GL
    // driver in this process (40-120 ms before the window, ~5 MB). A value
    // the user set stays.
    if (rendering == Rendering::software && !std::getenv(kNoDmaBuf)) {
        ::setenv(kNoDmaBuf, "1", 1);
        g_no_dmabuf_set_here = true;
    }
}

void keep_engine_settings_out(GAppLaunchContext* launch) {
    if (g_no_dmabuf_set_here) g_app_launch_context_unsetenv(launch, kNoDmaBuf);
}

void check_spelling_from_first_edit(WebKitUserContentManager* content, WebKitWebContext* context) {
    webkit_user_content_manager_register_script_message_handler_in_world(content, kFirstEditHandler, kBridgeWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kFirstEditHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer context) {
                         check_spelling(WEBKIT_WEB_CONTEXT(context));
                     }),
                     context);
}

WebContext set_up_web_context(const config::EmbeddedFrontend& frontend, std::shared_ptr<const AppOrigins> app,
                              std::function<void(const std::string& text)> download_notice) {
    auto data = web_data();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.manager.get());
    // A memory cache with a small budget for resources no page holds: each
    // resource of a load is fetched once (the document-viewer model keeps none
    // and fetches a preloaded script again), at the same memory and web
    // process count as without a cache (the loading page is no history entry).
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    register_app_scheme(context, frontend);
    tell_languages(context);
    grant_app_notifications(context, std::move(app));
    manage_downloads(context, std::move(download_notice));
    return {context, std::move(data.cookies)};
}

}  // namespace quillmeadow::shell::gtk
