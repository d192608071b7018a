#pragma once
// The run operation: assembles the application from the window shell and the
// shell's own pieces, builds it and hands the main thread to the event loop.

#include "shell/builder.hpp"

#include <memory>

namespace quillmeadow {

// Installs the services, the command handler and the set-up step on `builder`,
// in the start-up order.
void assemble(shell::Builder& builder);

// The set-up step: registers the empty server child slot and starts the
// supervisor task, detached.
Result<void> setup_step(shell::AppHandle& app);

// The run-event handler: at the exit event, asks the child parked in the slot
// to end (SIGTERM), gives it the slot's grace period, then ends its group.
void on_run_event(shell::AppHandle& app, shell::RunEvent event);

// Builds the application context on a thread with an 8 MiB stack. Exits the
// process (status 101) when producing it fails.
config::AppContext produce_context();

[[noreturn]] void run(std::unique_ptr<shell::WindowShell> window_shell);

}  // namespace quillmeadow
