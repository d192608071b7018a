#pragma once
// Files dragged onto the window reach the page as events instead of
// replacing it: "drag-enter" {paths, position}, "drag-over" {position},
// "drag-drop" {paths, position} and "drag-leave". The page's own drag and
// drop is left to the engine as it is.

#include <boost/json/value.hpp>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quillmeadow::shell::gtk {

using DropEventSink = std::function<void(const std::string& event, const boost::json::value& payload)>;

void forward_file_drops(WebKitWebView* view, DropEventSink emit);

}  // namespace quillmeadow::shell::gtk
