#pragma once
// The app:// scheme: serves the embedded front-end, and the shell's own pages.

#include "config/frontend.hpp"

#include <webkit2/webkit2.h>

namespace quillmeadow::shell::gtk {

void serve_frontend(const config::EmbeddedFrontend& frontend, WebKitURISchemeRequest* request);

}  // namespace quillmeadow::shell::gtk
