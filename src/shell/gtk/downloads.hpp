#pragma once
// Downloads: saved in the user's download folder under a name that is free,
// never over an existing file; each start and end is logged, and the window
// says where the file went.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

// `notice` tells the user something about a download in the window.
void manage_downloads(WebKitWebContext* context, std::function<void(const std::string& text)> notice);

}  // namespace quillmeadow::shell::gtk
