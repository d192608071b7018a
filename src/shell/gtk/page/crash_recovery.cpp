#include "shell/gtk/page/crash_recovery.hpp"

#include "logging/log.hpp"
#include "shell/gtk/page/shell_pages.hpp"
#include "shell/gtk/page/view_uri.hpp"
#include "shell/policy/navigation_rules.hpp"

#include <string>

namespace quillmeadow::shell::gtk {

namespace {

const char* ending_of(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
    }
    // Reached by a reason the switch does not list.
    return "ended";
}

}  // namespace

void CrashRecovery::web_process_ended(WebKitWebView* view, AppPage& page, WebKitWebProcessTerminationReason reason) {
    logging::warn("the web process of the page " + origin_for_log(view_uri(view)) + " " + ending_of(reason));
    if (crashes_.reached_with() && !page.standing_in())
        page.stand_in(std::string(kFrontEndOrigin).append(kStoppedWorkingPath), false);
    page.show(view);
}

}  // namespace quillmeadow::shell::gtk
