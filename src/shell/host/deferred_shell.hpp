#pragma once
// A window shell whose toolkit part is loaded only when it is set up: what the
// builder does before that (the log, the server's start) runs while the
// toolkit's libraries are not yet in the process.

#include "shell/host/builder.hpp"
#include "shell/host/deferred_app_handle.hpp"

#include <functional>
#include <memory>

namespace quillmeadow::shell {

class DeferredShell final : public WindowShell {
public:
    // Gives the toolkit's shell, attached to `handle`, or why it could not.
    using Load = std::function<Result<std::unique_ptr<WindowShell>>(std::shared_ptr<DeferredAppHandle> handle)>;
    explicit DeferredShell(Load load) : load_(std::move(load)) {}

    // Loads the toolkit's shell and sets it up.
    Result<void> init(config::AppContext context, ShellParts& parts) override;
    // Only once set up.
    const config::AppContext& context() const override { return loaded_->context(); }
    AppHandlePtr handle() override { return handle_; }
    int run(RunEventHandler handler) override { return loaded_->run(std::move(handler)); }

private:
    Load load_;
    std::shared_ptr<DeferredAppHandle> handle_ = std::make_shared<DeferredAppHandle>();
    std::unique_ptr<WindowShell> loaded_;
};

}  // namespace quillmeadow::shell
