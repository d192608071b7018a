#pragma once
// A short notice along the bottom of the window, over the page (where a
// download went, say); it hides itself after a few seconds.

#include <gtk/gtk.h>

#include <string>

namespace quillmeadow::shell::gtk {

// Puts `content` in an overlay that can show notices; returns the overlay,
// to be added to the window in place of the content.
GtkWidget* with_notice_area(GtkWidget* content);

void show_notice(GtkWidget* notice_area, const std::string& text);

}  // namespace quillmeadow::shell::gtk
