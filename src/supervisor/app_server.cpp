#include "supervisor/app_server.hpp"

namespace quillmeadow::supervisor {

void AppServer::adopt(ChildHandle child) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        (void)child.kill();  // the shell is exiting: nothing may outlive it
        return;
    }
    child_ = std::move(child);
}

void AppServer::keep(PreferredPort claim) {
    std::lock_guard lock(mutex_);
    claim_.emplace(std::move(claim));
}

void AppServer::keep(std::shared_ptr<ServerSocket> socket) {
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
}

void AppServer::stop(std::chrono::milliseconds grace) {
    std::optional<ChildHandle> child;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        child = std::move(child_);
        child_.reset();
    }
    if (child) (void)child->terminate(grace);  // a failure to end it reaches nobody
}

bool AppServer::holds_child() const {
    std::lock_guard lock(mutex_);
    return child_.has_value();
}

std::optional<pid_t> AppServer::child_pid() const {
    std::lock_guard lock(mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
}

}  // namespace quillmeadow::supervisor
