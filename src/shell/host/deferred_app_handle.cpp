/*
 * Turns each request to the window into a closure that runs at once on the attached window or else
 * waits in a list. One mutex covers the choice and the run, so order holds across the attach; a
 * Window method that called back into navigate, emit or open_uri on the same thread would
 * deadlock.
 */
#include "shell/host/deferred_app_handle.hpp"

#include "core/executable_dir.hpp"

namespace quillmeadow::shell {

void DeferredAppHandle::attach(std::shared_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    // Under the lock, so that no request made meanwhile overtakes those that waited.
    for (auto& request : waiting_) request(*window);
    waiting_.clear();
    window_ = std::move(window);
}

Result<void> DeferredAppHandle::send(Request request) {
    std::lock_guard lock(mutex_);
    if (window_) {
        request(*window_);
        return {};
    }
    if (waiting_.size() >= kWaitingLimit) return make_error("the window is not ready for more requests");
    waiting_.push_back(std::move(request));
    return {};
}

Result<void> DeferredAppHandle::navigate(const std::string& label, const std::string& url) {
    return send([label, url](Window& window) { window.navigate(label, url); });
}

Result<void> DeferredAppHandle::emit(const std::string& event, const boost::json::value& payload) {
    return send([event, payload](Window& window) { window.emit(event, payload); });
}

Result<std::filesystem::path> DeferredAppHandle::resource_dir() { return executable_dir(); }

void DeferredAppHandle::open_uri(const std::string& uri, OpenDone done) {
    // A std::function needs a copyable closure, and the callback must outlive a closure that send
    // refuses so that it can still report the error; hence both share it.
    auto shared_done = std::make_shared<OpenDone>(std::move(done));
    if (auto r = send([uri, shared_done](Window& window) { window.open_uri(uri, std::move(*shared_done)); }); !r)
        (*shared_done)(r.error());
}

}  // namespace quillmeadow::shell
