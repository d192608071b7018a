#pragma once
// Calls from pages. The bridge in the page hands each call to the shell's own
// script world in the same frame, which posts it with the frame's origin as the
// engine reports it there (`self.origin`, out of the page's reach), so the
// origin is never anything the page writes.

#include "shell/command_call.hpp"

#include <webkit2/webkit2.h>

#include <optional>

namespace quillmeadow::shell::gtk {

// The script world that relays calls, and its message handler's name.
inline constexpr const char* kBridgeWorld = "quillmeadow";
inline constexpr const char* kBridgeHandler = "quillmeadow";

// Reads a call from a bridge message {origin, call}; its reply answers the
// message. Nothing when the message was malformed (answered here already).
std::optional<CommandCall> read_page_call(JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace quillmeadow::shell::gtk
