#pragma once
// The shell's windows by label. Main thread only, except `has_window`, which
// any thread may ask.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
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
    void add(ShellWindow w);
    void remove(const std::string& label);
    ShellWindow* find(const std::string& label);
    ShellWindow* find_by_webview_id(std::uint64_t id);
    bool empty() const { return windows_.empty(); }
    std::map<std::string, ShellWindow>& all() { return windows_; }

    bool has_window(const std::string& label) const;

private:
    std::map<std::string, ShellWindow> windows_;
    mutable std::mutex labels_mutex_;
    std::set<std::string> labels_;
};

}  // namespace quillmeadow::shell::gtk
