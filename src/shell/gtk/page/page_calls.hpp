#pragma once
// Messages from frames. The bridge in the page hands each call to the shell's
// own script world in the same frame, which posts it with the frame's origin
// as the engine reports it there (`self.origin`, out of the page's reach) and
// the token it made for the frame's document, so neither is anything the page
// writes. The same world posts a frame's wait for its events, and says when
// its document goes away.

#include "shell/gtk/window_registry.hpp"
#include "shell/host/call_router.hpp"
#include "shell/host/command_call.hpp"
#include "shell/host/event_registry.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <variant>

namespace quillmeadow::shell::gtk {

// The script world that relays calls, and its message handler's name.
inline constexpr const char* kBridgeWorld = "quillmeadow";
inline constexpr const char* kBridgeHandler = "quillmeadow";

// A frame waits for its next events; the waiter answers the message.
struct EventWait {
    std::string frame;
    EventRegistry::Waiter waiter;
};
// A frame's document went away.
struct FrameGone {
    std::string frame;
};
using FrameMessage = std::variant<CommandCall, EventWait, FrameGone>;

// Reads a message of the relay's (its format: shell/frame_message.hpp); its
// reply answers the message. Nothing when the message was malformed or refused
// (answered here already): a call from an origin that `may_call` refuses is
// refused by its name alone, its arguments never parsed.
std::optional<FrameMessage> read_frame_message(JSCValue* message, WebKitScriptMessageReply* reply,
                                               const std::function<bool(const config::PageOrigin&)>& may_call);

// Takes a message from a frame of `window`: a call goes to the router, a wait
// or a departure to the event registry.
void enter_frame_message(JSCValue* message, WebKitScriptMessageReply* reply, const ShellWindow& window,
                         EventRegistry& events, CallRouter& router, const AppHandlePtr& app);

}  // namespace quillmeadow::shell::gtk
