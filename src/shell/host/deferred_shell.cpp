/*
 * Loads the real shell at the first init and keeps it; after a failed load, the next init tries
 * again.
 */
#include "shell/host/deferred_shell.hpp"

namespace quillmeadow::shell {

Result<void> DeferredShell::init(config::AppContext context, ShellParts& parts) {
    if (!loaded_) {
        auto loaded = load_(handle_);
        if (!loaded) return loaded.error();
        loaded_ = std::move(*loaded);
    }
    return loaded_->init(std::move(context), parts);
}

}  // namespace quillmeadow::shell
