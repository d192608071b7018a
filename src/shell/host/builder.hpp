#pragma once
// Assembles the application: installed services in order, the command handler
// and the set-up step, then builds it on a window-shell backend.

#include "shell/host/service.hpp"

#include <memory>
#include <vector>

namespace quillmeadow::shell {

struct ShellParts {
    std::vector<InstalledService> services;
    CommandHandler command_handler;
    SetupStep setup_step;
    EarlyStep early_step;
};

// What a toolkit backend provides. The GTK backend lives in shell/gtk; tests use a fake.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    // Sets the toolkit up on the calling (main) thread and takes the context over.
    virtual Result<void> init(config::AppContext context, ShellParts& parts) = 0;
    virtual const config::AppContext& context() const = 0;
    virtual AppHandlePtr handle() = 0;
    // Runs the event loop: creates the configured windows, runs the set-up step,
    // delivers run events; returns the exit status after the exit event.
    virtual int run(RunEventHandler handler) = 0;
};

class App {
public:
    App(std::unique_ptr<WindowShell> shell) : shell_(std::move(shell)) {}
    int run(RunEventHandler handler) { return shell_->run(std::move(handler)); }

private:
    std::unique_ptr<WindowShell> shell_;
};

class Builder {
public:
    explicit Builder(std::unique_ptr<WindowShell> shell) : shell_(std::move(shell)) {}

    Builder& install(InstalledService service);
    Builder& command_handler(CommandHandler handler);
    Builder& setup(SetupStep step);
    Builder& early(EarlyStep step);
    // Runs the set-up actions of the services set up before the toolkit, the
    // early step, sets the backend up, then runs the other services' set-up
    // actions; services in installation order.
    Result<App> build(config::AppContext context);

    const ShellParts& parts() const { return parts_; }
    // The application's handle, before and after a failed build.
    AppHandlePtr handle() { return shell_ ? shell_->handle() : nullptr; }

private:
    Result<void> set_up_services(const config::AppContext& context, AppHandle& handle, bool before_toolkit);

    std::unique_ptr<WindowShell> shell_;
    ShellParts parts_;
};

}  // namespace quillmeadow::shell
