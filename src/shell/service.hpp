#pragma once
// Installed services: named extensions of the window shell with a set-up action
// that the build runs once, and service commands that pages may call when the
// permission table admits them.

#include "config/app_context.hpp"
#include "shell/command_call.hpp"

#include <map>

namespace quillmeadow::shell {

using ServiceCommand = std::function<void(CommandCall&)>;

struct InstalledService {
    std::string name;
    std::function<Result<void>(const config::AppContext&, AppHandle&)> setup;
    std::map<std::string, ServiceCommand> commands;
};

enum class RunEvent { ready, exit_requested, exit };

using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;
using SetupStep = std::function<Result<void>(AppHandle&)>;

}  // namespace quillmeadow::shell
