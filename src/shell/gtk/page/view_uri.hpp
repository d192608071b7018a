#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quillmeadow::shell::gtk {

// The address of what the main frame of `view` shows; empty before its first load.
inline std::string view_uri(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

}  // namespace quillmeadow::shell::gtk
