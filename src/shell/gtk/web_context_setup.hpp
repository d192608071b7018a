#pragma once
// The web context all windows share: the `app` scheme serving the embedded
// front-end, the cache model, notifications for the app's origins and
// downloads; spelling once the server is on its way.

#include "config/frontend.hpp"
#include "shell/gtk/page_permissions.hpp"
#include "shell/rendering_mode.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

// Settles what the engine reads once, as it starts, for the way pages are
// drawn: called before GTK or WebKit start (no other thread runs yet).
void prepare_engine(Rendering rendering);

// Takes what `prepare_engine` set out of the environment of a program the
// shell launches: a browser on the same engine would draw without its GPU.
void keep_engine_settings_out(GAppLaunchContext* launch);

// `download_notice` tells the user in every window what became of a download.
WebKitWebContext* set_up_web_context(const config::EmbeddedFrontend& frontend, ServerPortSource server_port,
                                     std::function<void(const std::string& text)> download_notice);

// Spelling in the languages of the user's locale, suggestions in the context
// menu. Loading the dictionaries takes a good part of a second on a slow
// machine, so the shell does it after the set-up step has started the server.
void check_spelling(WebKitWebContext* context);

}  // namespace quillmeadow::shell::gtk
