#include "supervisor/app_server.hpp"

#include "supervisor/throwaway_origins.hpp"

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

void AppServer::keep(VersionHold files) {
    std::lock_guard lock(mutex_);
    files_.emplace(std::move(files));
}

void AppServer::clear_page_data_at_stop(std::filesystem::path web_data, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    page_data_.emplace(std::move(web_data), port);
}

void AppServer::stop(std::chrono::milliseconds grace) {
    std::optional<ChildHandle> child;
    std::optional<std::pair<std::filesystem::path, std::uint16_t>> page_data;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        child = std::move(child_);
        child_.reset();
        page_data = std::exchange(page_data_, std::nullopt);
    }
    if (child) (void)child->terminate(grace);  // a failure to end it reaches nobody
    // The windows are gone by now: no page of the origin is left to store more.
    if (page_data) remove_own_page_data(page_data->first, page_data->second);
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
