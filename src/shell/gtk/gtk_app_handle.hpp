#pragma once
// The application handle on GTK: any thread may use it; what touches a
// window or a page is posted to the main loop.

#include "shell/app_handle.hpp"

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

class GtkAppHandle final : public AppHandle {
public:
    // What the handle's requests become on the main loop.
    struct OnMainLoop {
        std::function<void(const std::string& label, const std::string& url)> navigate;
        std::function<void(const std::string& event, const boost::json::value& payload)> emit;
    };
    explicit GtkAppHandle(OnMainLoop on_main) : on_main_(std::move(on_main)) {}

    AppValues& values() override { return values_; }
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> emit(const std::string& event, const boost::json::value& payload) override;
    Result<std::filesystem::path> resource_dir() override;
    void open_uri(const std::string& uri, OpenDone done) override;

private:
    OnMainLoop on_main_;
    AppValues values_;
};

}  // namespace quillmeadow::shell::gtk
