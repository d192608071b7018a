/*
 * Holds each window's record in a map under its own label; find hands out pointers into that map,
 * which stay good until their entry is removed.
 */
#pragma once
// The shell's windows by label. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

namespace quillmeadow::shell::gtk {

struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    std::uint64_t webview_id = 0;
    GtkWidget* notice_area = nullptr;  // see window_notice.hpp
};

class WindowRegistry {
public:
    // A label already present has its record overwritten in place, so pointers from find then show
    // the new window.
    void add(ShellWindow w) { windows_[w.label] = w; }
    // Drops the record only; the GTK widgets are neither destroyed nor unreferenced here.
    void remove(const std::string& label) { windows_.erase(label); }
    ShellWindow* find(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : &it->second;
    }
    bool empty() const { return windows_.empty(); }
    std::map<std::string, ShellWindow>& all() { return windows_; }

private:
    std::map<std::string, ShellWindow> windows_;
};

}  // namespace quillmeadow::shell::gtk
