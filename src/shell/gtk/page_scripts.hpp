#pragma once
// Scripts the shell adds to every page of the main window at document start.

namespace quillmeadow::shell::gtk {

// window.__QUILLMEADOW_IPC__: invoke(name, args) and listen(event, handler),
// carried over fetch requests to the ipc:// scheme.
extern const char* const kBridgeScript;
// Opens http(s)/mailto/tel links with target "_blank" through shell:open.
extern const char* const kLinkOpenScript;
// Runs in the page for one event delivery; `event`, `payload` and `ids` arrive
// as arguments (data), never spliced into the code.
extern const char* const kDeliverFunctionBody;

}  // namespace quillmeadow::shell::gtk
