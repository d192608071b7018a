#pragma once
// Where and when the user last pressed a key or a pointer button in a web
// view: the shell's own script world of every frame reports it. Requests the
// engine makes on a gesture (permissions) and downloads are judged by it.

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace quillmeadow::shell::gtk {

struct UserActivation {
    std::string origin;  // of the frame the user acted in ("null" for a sandboxed one)
    std::chrono::steady_clock::time_point at;
};

// Starts tracking the gestures in the frames of `view`, whose content manager
// is `content` (it runs the activation script in the shell's own world).
void track_user_activation(WebKitWebView* view, WebKitUserContentManager* content);

// The last gesture in `view`; nothing before the first.
const UserActivation* last_user_activation(WebKitWebView* view);

}  // namespace quillmeadow::shell::gtk
