#pragma once
// Where the main window may go. It stays on the app's origins: the front-end,
// and the app's own server once the supervisor has sent it there. Frames load
// what they like; a main-frame document of any other origin is cancelled, and
// a link the user clicked away from the app goes to the desktop's default
// handler instead, with the same checks as the `open` command.

#include "shell/policy/app_origins.hpp"

#include <string>
#include <string_view>

namespace quillmeadow::shell {

enum class NavigationVerdict { allow, cancel, open_externally };

// Where the main frame is when a navigation starts.
struct MainFrame {
    const AppOrigins& app;
    // It still shows the front-end (the supervisor has not moved it).
    bool front_end_showing = false;
};

// A navigation of any frame, before it starts. Only the front-end may lead to
// the front-end; schemes a web view cannot show (mailto:, tel:, file:, ...)
// never load in the app.
NavigationVerdict decide_navigation(std::string_view uri, bool user_click, const MainFrame& frame);

// The main frame's next document, once its response or failure arrives.
NavigationVerdict decide_main_frame_document(std::string_view uri, bool user_click, const AppOrigins& app);

// "scheme://host[:port]" of a URL, or its scheme alone: what the log names
// (never a path, query or user name, which may carry secrets).
std::string origin_for_log(std::string_view uri);

}  // namespace quillmeadow::shell
