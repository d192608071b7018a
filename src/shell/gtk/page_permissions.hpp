#pragma once
// What a page may use beyond the document: for the app's own origins,
// notifications (shown on the desktop; clicking one raises the window) and
// clipboard reads (which the engine asks for only on a user gesture); nothing
// else, and nothing for any other origin. A permission query and a request
// always give the same answer.
#include "shell/server_port.hpp"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>

namespace quillmeadow::shell::gtk {

// Grants notifications to the app's origins in every web process the context starts.
void grant_app_notifications(WebKitWebContext* context, ServerPortSource server_port);
// Grants them now, to the front-end and the server on `server_port`: called
// once the port is known, before the window goes there.
void update_app_notifications(WebKitWebContext* context, std::optional<std::uint16_t> server_port);

// Answers `view`'s permission requests and queries; notifications it shows raise `window` on a click.
void answer_permissions(WebKitWebView* view, GtkWindow* window, ServerPortSource server_port);

}  // namespace quillmeadow::shell::gtk
