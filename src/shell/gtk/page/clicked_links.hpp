#pragma once
// Links the user clicked that may leave the app. WebKit does not say which
// frame a navigation is for, only whether a response is the main frame's
// document, so a click is remembered until the main frame's document for it
// arrives (or fails to load); a click in a sub-frame is simply never claimed.
// A claimed click goes to the desktop, one a second at most.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quillmeadow::shell::gtk {

class ClickedLinks {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kRemembered = 8;
    // A click is claimed within this time or not at all.
    static constexpr auto kClickLifetime = std::chrono::seconds(10);
    // One user gesture hands at most one link to the desktop: a page that
    // turns a click into many navigations cannot start a burst of programs.
    static constexpr auto kOpenInterval = std::chrono::seconds(1);

    // `open_externally` hands a link to the desktop.
    explicit ClickedLinks(std::function<void(const std::string& uri)> open_externally)
        : open_(std::move(open_externally)) {}

    void remember(const std::string& uri);
    // Whether the user clicked `uri` lately; the click is claimed.
    bool take(const std::string& uri);
    // A new main-frame document: no earlier click can be its.
    void forget() { clicked_.clear(); }
    void open_externally(const std::string& uri);

private:
    std::function<void(const std::string& uri)> open_;
    std::deque<std::pair<std::string, Clock::time_point>> clicked_;  // newest last
    std::optional<Clock::time_point> last_open_;
};

}  // namespace quillmeadow::shell::gtk
