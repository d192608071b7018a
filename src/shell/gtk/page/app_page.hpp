#pragma once
// What the main frame shows for the app: its last page of an app origin, or a
// page of the shell's own standing in its place (the server stopped, the page
// kept going down, a development server that does not answer).

#include "shell/policy/app_origins.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

namespace quillmeadow::shell::gtk {

class AppPage {
public:
    explicit AppPage(std::shared_ptr<const AppOrigins> app) : app_(std::move(app)) {}

    const AppOrigins& origins() const { return *app_; }

    // The shell's `uri` stands for the app from now on: for good (`stays`,
    // the server has stopped), or until the user tries again.
    void stand_in(std::string uri, bool stays) {
        stand_in_ = std::move(uri);
        stays_ = stays;
    }
    void end_stand_in() { stand_in_.clear(); }
    // The app's page again: the shell's page while one stands for it, else
    // the app's last page while its origin is still the app's, else the
    // front-end's.
    void show(WebKitWebView* view);
    bool standing_in() const { return !stand_in_.empty(); }
    // A page that stands in until the user tries again (not for good).
    bool may_try_again() const { return standing_in() && !stays_; }
    const std::string& stand_in_uri() const { return stand_in_; }

    // Whether `uri` is the shell's own load, let through once.
    bool take_own_load(const std::string& uri);
    // The main frame committed `uri`, an app origin's document.
    void committed(const std::string& uri);
    const std::string& last() const { return last_; }

private:
    void load_own(WebKitWebView* view, const std::string& uri);

    std::shared_ptr<const AppOrigins> app_;
    std::string last_;      // the main frame's last document of an app origin
    std::string stand_in_;  // the shell's page in the app's place, if any
    bool stays_ = false;
    std::string own_load_;  // a load of the shell's own, let through once
};

}  // namespace quillmeadow::shell::gtk
