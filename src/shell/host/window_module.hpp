#pragma once
// The window's part of the program: the toolkit backend, built as a shared
// object and compiled into the executable, loaded from memory once the
// server's start is under way (its port, socket and spawn run on the
// runtime meanwhile). The toolkit's libraries (about a hundred) then load
// while Node starts, not before the program's first step.

#include "shell/host/deferred_shell.hpp"

namespace quillmeadow::shell {

// The name the module gives its one entry point.
inline constexpr const char* kWindowModuleEntry = "quillmeadow_window_shell";

// The module's entry: a new shell attached to `*handle`, owned by the caller.
using WindowModuleEntry = WindowShell* (*)(const std::shared_ptr<DeferredAppHandle>* handle);

// Loads the compiled-in module (once) and makes its shell.
Result<std::unique_ptr<WindowShell>> load_window_module(std::shared_ptr<DeferredAppHandle> handle);

}  // namespace quillmeadow::shell
