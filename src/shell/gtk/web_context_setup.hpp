#pragma once
// The web context all windows share: the `app` scheme serving the embedded
// front-end, the cache model, spelling, notifications for the app's origins
// and downloads.

#include "config/frontend.hpp"
#include "shell/gtk/page_permissions.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

// `download_notice` tells the user in every window what became of a download.
WebKitWebContext* set_up_web_context(const config::EmbeddedFrontend& frontend, ServerPortSource server_port,
                                     std::function<void(const std::string& text)> download_notice);

}  // namespace quillmeadow::shell::gtk
