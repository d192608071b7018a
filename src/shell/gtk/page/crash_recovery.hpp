#pragma once
// The page's web process ended under it (a crash, the out-of-memory killer):
// the window would keep its last picture and answer nothing. The app's page
// comes back, unless it went down 3 times within a minute: then a page of
// the shell's own with a button that tries again stands in its place.

#include "shell/gtk/page/app_page.hpp"
#include "shell/policy/rate_limit.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>

namespace quillmeadow::shell::gtk {

class CrashRecovery {
public:
    static constexpr std::size_t kCrashesBeforeGivingUp = 3;
    static constexpr auto kCrashWindow = std::chrono::minutes(1);

    void web_process_ended(WebKitWebView* view, AppPage& page, WebKitWebProcessTerminationReason reason);

private:
    RateLimit crashes_{kCrashesBeforeGivingUp, kCrashWindow};
};

}  // namespace quillmeadow::shell::gtk
