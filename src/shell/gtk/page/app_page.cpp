#include "shell/gtk/page/app_page.hpp"

namespace quillmeadow::shell::gtk {

void AppPage::show(WebKitWebView* view) {
    if (standing_in()) return load_own(view, stand_in_);
    const bool last_still_ours = !last_.empty() && app_->is_app_origin(last_);
    load_own(view, last_still_ours ? last_ : std::string(kFrontEndOrigin) + "/");
}

bool AppPage::take_own_load(const std::string& uri) {
    if (own_load_.empty() || uri != own_load_) return false;
    own_load_.clear();
    return true;
}

void AppPage::committed(const std::string& uri) {
    if (uri != stand_in_) last_ = uri;  // the app's page, not the shell's in its place
}

void AppPage::load_own(WebKitWebView* view, const std::string& uri) {
    // Set before the load starts, so the address is already there when WebKit asks about the
    // navigation.
    own_load_ = uri;
    webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace quillmeadow::shell::gtk
