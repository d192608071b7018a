#pragma once
// The run operation: assembles the application from the window shell and the
// shell's own pieces, builds it and hands the main thread to the event loop.

#include "shell/host/builder.hpp"
#include "supervisor/readiness.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillmeadow {

// What one build of the shell may set apart from the others: a test shell
// waits less for its server.
struct RunOptions {
    std::chrono::milliseconds readiness_limit = supervisor::kReadinessLimit;
};

// Installs the services, the command handler and the set-up step on `builder`,
// in the start-up order. `args` are the process's arguments, program first.
void assemble(shell::Builder& builder, std::vector<std::string> args, RunOptions options = {});

// The early step, before the toolkit: starts the supervisor task, detached,
// and keeps the server it starts among the app's values.
void start_server(shell::AppHandle& app, const RunOptions& options);

// The set-up step: starts the watch for another installed version.
Result<void> setup_step(shell::AppHandle& app);

// The run-event handler: at the exit event, asks the app's server to end
// (SIGTERM), gives it `exit_grace`, then ends its group.
void on_run_event(shell::AppHandle& app, shell::RunEvent event, std::chrono::milliseconds exit_grace);

// Builds the application context on a thread of its own with an 8 MiB stack
// (the generated context is large and may not fit the rest of the main
// thread's stack where the platform's default is smaller). Exits the process
// (status 101, with the failure's message) when producing it fails.
config::AppContext produce_context();

[[noreturn]] void run(std::unique_ptr<shell::WindowShell> window_shell, std::vector<std::string> args,
                      RunOptions options = {});

}  // namespace quillmeadow
