/*
 * Matches documents to recent clicks by exact address and spaces out the links handed to the
 * desktop.
 */
#include "shell/gtk/page/clicked_links.hpp"

#include "logging/log.hpp"
#include "shell/policy/navigation_rules.hpp"

#include <algorithm>

namespace quillmeadow::shell::gtk {

void ClickedLinks::remember(const std::string& uri) {
    clicked_.emplace_back(uri, Clock::now());
    if (clicked_.size() > kRemembered) clicked_.pop_front();
}

bool ClickedLinks::take(const std::string& uri) {
    const auto now = Clock::now();
    std::erase_if(clicked_, [&](const auto& c) { return now - c.second > kClickLifetime; });
    auto it = std::find_if(clicked_.begin(), clicked_.end(), [&](const auto& c) { return c.first == uri; });
    if (it == clicked_.end()) return false;
    // Only one entry goes: a link clicked twice can be claimed twice.
    clicked_.erase(it);
    return true;
}

void ClickedLinks::open_externally(const std::string& uri) {
    const auto now = Clock::now();
    if (last_open_ && now - *last_open_ < kOpenInterval) {
        logging::info("not opening another link so soon: " + origin_for_log(uri));
        return;
    }
    // A dropped link does not move this time: after one opened at 0 s, a try at 0.6 s is dropped
    // and one at 1.2 s opens.
    last_open_ = now;
    open_(uri);
}

}  // namespace quillmeadow::shell::gtk
