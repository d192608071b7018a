#pragma once
// The window shell's handle to the running application. Shared (cloned) freely
// and usable from any thread: whatever touches a window is posted to the main loop.

#include "core/result.hpp"
#include "shell/host/app_values.hpp"
#include "shell/policy/app_origins.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quillmeadow::shell {

class AppHandle : public std::enable_shared_from_this<AppHandle> {
public:
    virtual ~AppHandle() = default;

    virtual AppValues& values() = 0;
    // The app's own origins, shared by everything that decides by them.
    const std::shared_ptr<AppOrigins>& origins() const { return origins_; }
    // Hands a navigation of the window's web view to the main loop (a window
    // that is gone by then is not navigated). Fails only when the request
    // cannot be delivered.
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    // Sends an event to every page that listens for it at the moment of delivery.
    virtual Result<void> emit(const std::string& event, const boost::json::value& payload) = 0;
    // The folder the application's resources were installed in.
    virtual Result<std::filesystem::path> resource_dir() = 0;
    // Opens a link with the desktop's default handler for it; `done` gets the
    // launch's outcome once the handler has started or failed to.
    using OpenDone = std::function<void(Result<void>)>;
    virtual void open_uri(const std::string& uri, OpenDone done) = 0;

private:
    std::shared_ptr<AppOrigins> origins_ = std::make_shared<AppOrigins>();
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace quillmeadow::shell
