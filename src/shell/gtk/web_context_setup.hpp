#pragma once
// The web context all windows share: the pages' data kept in the app's own
// folders, the `app` scheme serving the embedded front-end, the cache model,
// notifications for the app's origins and downloads; spelling once the user
// first edits.

#include "config/frontend.hpp"
#include "shell/gtk/cookies/cookie_keeper.hpp"
#include "shell/gtk/page/page_permissions.hpp"
#include "shell/gtk/rendering_mode.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace quillmeadow::shell::gtk {

// Settles what the engine reads once, as it starts, for the way pages are
// drawn: called before GTK or WebKit start (no other thread runs yet).
void prepare_engine(Rendering rendering);

// Takes what `prepare_engine` set out of the environment of a program the
// shell launches: a browser on the same engine would draw without its GPU.
void keep_engine_settings_out(GAppLaunchContext* launch);

struct WebContext {
    WebKitWebContext* context = nullptr;
    std::unique_ptr<CookieKeeper> cookies;  // none when cookies are kept in memory only
};

// `download_notice` tells the user in every window what became of a download.
WebContext set_up_web_context(const config::EmbeddedFrontend& frontend, std::shared_ptr<const AppOrigins> app,
                                     std::function<void(const std::string& text)> download_notice);

// Spelling in the languages of the user's locale, suggestions in the context
// menu, from the first time a field the user can type in has the focus in a
// page that `content` serves (its first-edit script tells). The dictionaries take megabytes of memory and a
// good part of a second to load on a slow machine: a session that never types
// never loads them, and none competes with the server's start.
void check_spelling_from_first_edit(WebKitUserContentManager* content, WebKitWebContext* context);

}  // namespace quillmeadow::shell::gtk
