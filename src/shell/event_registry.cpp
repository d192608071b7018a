/*
 * Keeps handler ids in sets per web view and event, so a repeated listen adds nothing and one
 * unlisten undoes it.
 */
#include "shell/event_registry.hpp"

namespace quillmeadow::shell {

void EventRegistry::listen(std::uint64_t webview, const std::string& event, std::uint64_t handler) {
    listeners_[webview][event].insert(handler);
}

void EventRegistry::unlisten(std::uint64_t webview, const std::string& event, std::uint64_t handler) {
    auto view = listeners_.find(webview);
    if (view == listeners_.end()) return;
    auto ev = view->second.find(event);
    if (ev == view->second.end()) return;
    ev->second.erase(handler);
    // Drops the event's emptied set; the web view's own entry stays until forget.
    if (ev->second.empty()) view->second.erase(ev);
}

void EventRegistry::forget(std::uint64_t webview) { listeners_.erase(webview); }

// Returns copies, so later changes to the registrations leave the result as it was; ids come in
// ascending order, and web views without a handler are left out.
std::map<std::uint64_t, std::vector<std::uint64_t>> EventRegistry::targets(const std::string& event) const {
    std::map<std::uint64_t, std::vector<std::uint64_t>> out;
    for (const auto& [view, events] : listeners_) {
        auto it = events.find(event);
        if (it != events.end() && !it->second.empty())
            out[view].assign(it->second.begin(), it->second.end());
    }
    return out;
}

}  // namespace quillmeadow::shell
