#pragma once
// Installed services: named extensions of the window shell with a set-up action
// that the build runs once, and service commands that pages may call when the
// permission table admits them.

#include "config/app_context.hpp"
#include "shell/host/command_call.hpp"

#include <map>

namespace quillmeadow::shell {

using ServiceCommand = std::function<void(CommandCall&)>;

struct InstalledService {
    std::string name;
    std::function<Result<void>(const config::AppContext&, AppHandle&)> setup;
    std::map<std::string, ServiceCommand> commands;
    // Set up before the toolkit rather than after it, with the other such
    // services in their order: what must be ready for the early step (the log).
    bool before_toolkit = false;
};

enum class RunEvent { ready, exit_requested, exit };

using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;
using SetupStep = std::function<Result<void>(AppHandle&)>;
// Runs on the main thread before the toolkit is set up: what may go on while
// the window is being made (the app's server starts here).
using EarlyStep = std::function<void(AppHandle&)>;

}  // namespace quillmeadow::shell
