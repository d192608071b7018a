#pragma once
// Scripts the shell adds to every page of the main window at document start,
// compiled in from assets/*.js (see there for what each does). Each text is
// the whole script the engine runs, NUL-terminated for its C interface, and
// lives as long as the program.

#include <string>

namespace quillmeadow::shell::gtk {

// In the page's own script world.
// window.__QUILLMEADOW_IPC__: invoke(name, args) and listen(event, handler)
// (assets/bridge.js).
const std::string& bridge_script();
// Opens http(s)/mailto/tel links with target "_blank" through shell:open
// (assets/external_links.js).
const std::string& external_links_script();
// Makes permission queries agree with the shell's answers to requests
// (assets/permission_state.js).
const std::string& permission_state_script();

// In the shell's own script world (kBridgeWorld).
// Posts each call of the frame's bridge to kBridgeHandler in the format of
// shell/frame_message.hpp, and hands the frame's events to its bridge
// (assets/relay.js, given the handler's name and that format).
const std::string& relay_script();
// Tells kFirstEditHandler, once per document, that a field the user can type
// in has the focus (assets/first_edit.js).
const std::string& first_edit_script();
inline constexpr const char* kFirstEditHandler = "quillmeadowEditing";
// Tells kActivationHandler the origin of each frame the user presses a key or
// a pointer button in, so a permission the engine asks for on that gesture is
// judged by the frame that had it (assets/user_activation.js).
const std::string& user_activation_script();
inline constexpr const char* kActivationHandler = "quillmeadowActivation";

}  // namespace quillmeadow::shell::gtk
