#pragma once
// Moving a window from the page it shows to another one that takes its place
// in the history, as `location.replace` does: the loading page is never an
// entry the user can go back to, however far it had loaded.

#include <webkit2/webkit2.h>

#include <string>

namespace quillmeadow::shell::gtk {

// Loads `url` in place of the current page. Should the page not run the
// replacement (its process gone), `url` is loaded as a new entry instead.
void replace_page(WebKitWebView* view, const std::string& url);

}  // namespace quillmeadow::shell::gtk
