/*
 * Each cookie change the engine signals leads to an asynchronous fetch of its whole cookie list;
 * the answer is reduced to the cookies with an expiry and posted to the writer, which compares and
 * saves on its own thread. One fetch at most is on its way, and changes that arrive meanwhile are
 * folded into a single further fetch. The three flags that steer this have no lock, so signals,
 * answers and finish() must stay on the main loop's thread.
 */
#include "shell/gtk/cookies/cookie_keeper.hpp"

#include "logging/log.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"

#include <libsoup/soup.h>

#include <utility>

namespace quillmeadow::shell::gtk {

namespace {

// The cookies of `list` that outlive the run, as the database keeps them:
// session cookies end with the run and are never saved.
std::vector<StoredCookie> lasting(GList* list) {
    std::vector<StoredCookie> cookies;
    for (GList* item = list; item; item = item->next) {
        auto* c = static_cast<SoupCookie*>(item->data);
        GDateTime* expires = soup_cookie_get_expires(c);
        if (!expires) continue;
        // A std::string cannot be built from null, so a missing path is stored as an empty one.
        const char* path = soup_cookie_get_path(c);
        cookies.push_back(StoredCookie{soup_cookie_get_name(c), soup_cookie_get_value(c), soup_cookie_get_domain(c),
                                       path ? path : "", g_date_time_to_unix(expires),
                                       soup_cookie_get_secure(c) != FALSE, soup_cookie_get_http_only(c) != FALSE,
                                       static_cast<int>(soup_cookie_get_same_site_policy(c))});
    }
    return cookies;
}

}  // namespace

CookieKeeper::CookieKeeper(WebKitCookieManager* manager, CookieDatabase database)
    : manager_(WEBKIT_COOKIE_MANAGER(g_object_ref(manager))),
      cancellable_(g_cancellable_new()),
      writer_(std::move(database)) {
    g_signal_connect(manager_, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer self) {
                         static_cast<CookieKeeper*>(self)->changed();
                     }),
                     this);
}

CookieKeeper::~CookieKeeper() {
    // The handler and a pending fetch both carry a bare pointer to this object, so the signal is
    // cut and the fetch cancelled before the members go.
    g_signal_handlers_disconnect_by_data(manager_, this);
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_object_unref(manager_);
}

void CookieKeeper::changed() {
    changed_ = true;
    if (fetching_) again_ = true;
    else fetch();
}

void CookieKeeper::fetch() {
    fetching_ = true;
    webkit_cookie_manager_get_all_cookies(
        manager_, cancellable_,
        [](GObject* manager, GAsyncResult* result, gpointer self) {
            GError* raw = nullptr;
            GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, &raw);
            GErrorPtr error(raw);
            // This test comes before any use of `self`: a cancelled call still gets its callback,
            // from a later turn of the main loop, when the keeper is already destroyed.
            if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the keeper is gone
            auto* keeper = static_cast<CookieKeeper*>(self);
            if (error) {
                // Nothing is known of the engine's cookies: the next change tries again.
                logging::warn(std::string("cookies not checked: the engine did not give them: ") + error->message);
                keeper->fetching_ = false;
                // With no fetch left to clear it, a flag still set here would keep the loop in
                // finish() waiting until its timer fires.
                keeper->again_ = false;
                return;
            }
            keeper->fetched(cookies);
            g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        },
        this);
}

void CookieKeeper::fetched(GList* cookies) {
    // Cleared before the next fetch, which sets it again. Three changes during one fetch thus cost
    // one more fetch, not three.
    fetching_ = false;
    writer_.post(lasting(cookies));
    if (std::exchange(again_, false)) fetch();
}

void CookieKeeper::finish(std::chrono::milliseconds limit) {
    expect_main_thread("cookie keeper");
    if (!changed_) return writer_.finish();
    // A change may still be on its way from the engine: one last look.
    if (fetching_) again_ = true;
    else fetch();
    bool late = false;
    // The timer also wakes the blocking loop iteration below when nothing else happens. It writes
    // to a local variable, so it must not outlive this call: it either fires and removes itself or
    // is removed below.
    const guint timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer late) -> gboolean {
        *static_cast<bool*>(late) = true;
        return G_SOURCE_REMOVE;
    }, &late);
    while ((fetching_ || again_) && !late) g_main_context_iteration(nullptr, TRUE);
    if (late) logging::warn("cookies not checked at exit: the engine did not answer in time");
    else g_source_remove(timer);
    writer_.finish();
}

}  // namespace quillmeadow::shell::gtk
