#pragma once
// The two custom schemes: app:// serves the embedded front-end, ipc:// carries
// page calls. The origin of a call is the one WebKit puts in the request's
// Origin header, never anything the page writes.

#include "config/frontend.hpp"
#include "shell/command_call.hpp"

#include <webkit2/webkit2.h>

#include <optional>

namespace quillmeadow::shell::gtk {

void serve_frontend(const config::EmbeddedFrontend& frontend, WebKitURISchemeRequest* request);

// Reads a call from an ipc:// request; its reply answers the request. Nothing
// when the request was answered here already (a CORS preflight, a malformed call).
std::optional<CommandCall> read_ipc_call(WebKitURISchemeRequest* request);

}  // namespace quillmeadow::shell::gtk
