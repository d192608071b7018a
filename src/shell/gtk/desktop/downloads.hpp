#pragma once
// Downloads: saved in the user's download folder under a name that is free,
// never over an existing file; each start and end is logged, and the window
// says where the file went.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

// `notice` tells the user something about a download in the window.
void manage_downloads(WebKitWebContext* context, std::function<void(const std::string& text)> notice);

// The suggested name as one plain file name (no folders, nothing hidden) that
// leaves room for a number within `max_bytes`: a longer one is cut at a UTF-8
// boundary, its extension kept.
std::string fitting_name(const char* suggested, std::size_t max_bytes);

}  // namespace quillmeadow::shell::gtk
