#pragma once
// What a page may use beyond the document: for the app's own origins,
// notifications (shown on the desktop; clicking one raises the window) and
// clipboard reads (which the engine asks for only on a user gesture); nothing
// else, and nothing for any other origin. A permission query and a request
// always give the same answer.
#include "shell/policy/app_origins.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace quillmeadow::shell::gtk {

// Grants notifications, in every web process the context starts, to the
// app's origins whose pages asked for them and got them.
void grant_app_notifications(WebKitWebContext* context, std::shared_ptr<const AppOrigins> app);
// Grants them now, to those of the app's origins as they are: called once
// the server is trusted, before the window goes there, and once it has ended.
void update_app_notifications(WebKitWebContext* context, const AppOrigins& app);

// Answers `view`'s permission requests and queries; notifications it shows raise `window` on a click.
void answer_permissions(WebKitWebView* view, GtkWindow* window, std::shared_ptr<const AppOrigins> app);

}  // namespace quillmeadow::shell::gtk
