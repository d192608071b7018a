/*
 * Lays a label over a widget and hides it again after a while. The overlay carries the state as
 * object data under two keys: the label, created once, and the id of the running timer, zero when
 * none runs. A new notice replaces the text and the timer. The timer callback holds the bare
 * overlay pointer, so destroying the overlay cancels it too.
 */
#include "shell/gtk/window/window_notice.hpp"

#include "shell/gtk/glib_ptr.hpp"

namespace quillmeadow::shell::gtk {

namespace {

constexpr guint kShownSeconds = 6;
constexpr const char* kLabelKey = "quillmeadow-notice";
constexpr const char* kTimerKey = "quillmeadow-notice-timer";

constexpr const char* kStyle =
    ".quillmeadow-notice { background: #1f2430; color: #e7e9ee; padding: 8px 14px; border-radius: 6px; }";

}  // namespace

GtkWidget* with_notice_area(GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    g_signal_connect(overlay, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
        if (auto timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kTimerKey))) g_source_remove(timer);
        // GTK may emit destroy more than once; with the id cleared, a second run removes nothing.
        g_object_set_data(G_OBJECT(w), kTimerKey, nullptr);
    }), nullptr);
    return overlay;
}

namespace {

// Made with the first notice: the window opens sooner without it.
GtkWidget* notice_label(GtkWidget* overlay) {
    if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kLabelKey))) return label;
    GtkWidget* label = gtk_label_new(nullptr);
    // A long text, such as a path, loses its middle and keeps both ends.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(label, 16);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kStyle, -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, "quillmeadow-notice");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
    // Clicks go through to the page.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), label, TRUE);
    // A borrowed pointer: the overlay holds the label as its child.
    g_object_set_data(G_OBJECT(overlay), kLabelKey, label);
    return label;
}

}  // namespace

void show_notice(GtkWidget* notice_area, const std::string& text) {
    GtkWidget* label = notice_label(notice_area);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_show(label);
    // A newer notice restarts the time.
    if (auto timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(notice_area), kTimerKey))) g_source_remove(timer);
    // With a notice at 0 seconds and another at 4, the first timer is gone and the label hides at
    // about 10.
    const guint timer = g_timeout_add_seconds(kShownSeconds, +[](gpointer p) -> gboolean {
        // The source ends with this call. A stale id would make the next notice remove a source
        // that no longer exists.
        g_object_set_data(G_OBJECT(p), kTimerKey, nullptr);
        if (auto* l = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(p), kLabelKey))) gtk_widget_hide(l);
        return G_SOURCE_REMOVE;
    }, notice_area);
    g_object_set_data(G_OBJECT(notice_area), kTimerKey, GUINT_TO_POINTER(timer));
}

}  // namespace quillmeadow::shell::gtk
