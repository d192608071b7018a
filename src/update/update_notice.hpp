#pragma once
// Tells the page when another version of the app is installed while it runs:
// the event `app-updated`, with the new version as its payload, goes where
// every event of the shell goes (the frames that listen for it, which only app
// origins may do), and the log says so. The running instance keeps working on
// its own files; starting the app again runs the new version.

#include "shell/host/app_handle.hpp"

#include <string_view>

namespace quillmeadow::update {

inline constexpr std::string_view kAppUpdatedEvent = "app-updated";

// Watches the version file in the app's resource folder (on the shell's
// task runtime). A folder that cannot be watched is logged, and the app runs on.
void start_update_notice(const shell::AppHandlePtr& app);

}  // namespace quillmeadow::update
