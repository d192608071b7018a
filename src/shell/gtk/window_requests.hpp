#pragma once
// The window's side of the application handle on GTK: any thread may make a
// request; what touches a window or a page is posted to the main loop.

#include "shell/host/deferred_app_handle.hpp"

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

class WindowRequests final : public DeferredAppHandle::Window {
public:
    // What the requests become on the main loop.
    struct OnMainLoop {
        std::function<void(const std::string& label, const std::string& url)> navigate;
        std::function<void(const std::string& event, const boost::json::value& payload)> emit;
    };
    explicit WindowRequests(OnMainLoop on_main) : on_main_(std::move(on_main)) {}

    void navigate(const std::string& label, const std::string& url) override;
    void emit(const std::string& event, const boost::json::value& payload) override;
    void open_uri(const std::string& uri, AppHandle::OpenDone done) override;

private:
    OnMainLoop on_main_;
};

}  // namespace quillmeadow::shell::gtk
