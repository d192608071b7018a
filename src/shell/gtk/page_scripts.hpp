#pragma once
// Scripts the shell adds to every page of the main window at document start.

namespace quillmeadow::shell::gtk {

// window.__QUILLMEADOW_IPC__: invoke(name, args) and listen(event, handler).
// Calls go to the relay as DOM events on the document, the one thing both
// script worlds of a frame share.
extern const char* const kBridgeScript;
// Runs in the shell's own script world of every frame: posts each call with
// the frame's origin and its document's token to the shell and hands the
// answer back; once the frame listens, takes the frame's events from the shell
// and hands them to the bridge of that frame.
extern const char* const kRelayScript;
// Opens http(s)/mailto/tel links with target "_blank" through shell:open.
extern const char* const kLinkOpenScript;
// Makes permission queries agree with the shell's answers to requests.
extern const char* const kPermissionStateScript;
// Runs in the shell's own script world: tells the shell, once per document,
// that a field the user can type in has the focus.
extern const char* const kFirstEditScript;
inline constexpr const char* kFirstEditHandler = "quillmeadowEditing";
// Runs in the shell's own script world: tells the shell the origin of each
// frame the user presses a key or a pointer button in, so a permission the
// engine asks for on that gesture is judged by the frame that had it.
extern const char* const kActivationScript;
inline constexpr const char* kActivationHandler = "quillmeadowActivation";

}  // namespace quillmeadow::shell::gtk
