#pragma once
// The application's handle from the program's first step on, before the
// window's part is loaded: what the window must do waits, in order, until the
// window's part is attached, and goes to it from then on.

#include "shell/host/app_handle.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmeadow::shell {

class DeferredAppHandle final : public AppHandle {
public:
    // The window's side of the handle's requests; its calls may come from any
    // thread and must only queue work for the window's thread.
    class Window {
    public:
        virtual ~Window() = default;
        virtual void navigate(const std::string& label, const std::string& url) = 0;
        virtual void emit(const std::string& event, const boost::json::value& payload) = 0;
        virtual void open_uri(const std::string& uri, OpenDone done) = 0;
    };

    // Requests that may wait for the window; the server's start makes a
    // handful, so more is a fault, refused rather than kept.
    static constexpr std::size_t kWaitingLimit = 64;

    // Hands the waiting requests to `window`, in the order they came, then
    // every later one as it comes. Once only.
    void attach(std::shared_ptr<Window> window);

    AppValues& values() override { return values_; }
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> emit(const std::string& event, const boost::json::value& payload) override;
    Result<std::filesystem::path> resource_dir() override;
    void open_uri(const std::string& uri, OpenDone done) override;

private:
    using Request = std::function<void(Window&)>;
    Result<void> send(Request request);

    AppValues values_;
    std::mutex mutex_;
    std::shared_ptr<Window> window_;
    std::vector<Request> waiting_;
};

}  // namespace quillmeadow::shell
