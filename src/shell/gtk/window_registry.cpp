/*
 * Keeps windows by label in windows_, which is used without a lock, beside a second record of the
 * labels that is changed and read under labels_mutex_, so has_window answers without touching the
 * map.
 */
#include "shell/gtk/window_registry.hpp"

namespace quillmeadow::shell::gtk {

void WindowRegistry::add(ShellWindow w) {
    {
        std::lock_guard lock(labels_mutex_);
        labels_.insert(w.label);
    }
    windows_[w.label] = w;
}

void WindowRegistry::remove(const std::string& label) {
    {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(label);
    }
    windows_.erase(label);
}

ShellWindow* WindowRegistry::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

// A walk over the whole map, since it is keyed by label; null when no window has the id.
ShellWindow* WindowRegistry::find_by_webview_id(std::uint64_t id) {
    for (auto& [label, w] : windows_)
        if (w.webview_id == id) return &w;
    return nullptr;
}

bool WindowRegistry::has_window(const std::string& label) const {
    std::lock_guard lock(labels_mutex_);
    return labels_.count(label) > 0;
}

}  // namespace quillmeadow::shell::gtk
