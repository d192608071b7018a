/*
 * Adds a find bar to a window by wrapping its content in a vertical box and listening for Ctrl+F
 * on the window. One heap-allocated record is the data pointer of the handlers and links the page
 * view, the box and the bar's widgets. The first Ctrl+F builds the bar and later ones reuse it,
 * since closing only hides it. Typing starts a new search through the view's find controller,
 * while the next and previous handlers step through the search already running.
 */
#include "shell/gtk/desktop/find_bar.hpp"

#include <gdk/gdkkeysyms.h>

namespace quillmeadow::shell::gtk {

namespace {

// The engine counts and highlights at most this many matches.
constexpr guint kMaxMatches = 1000;

// The pointers hold no references of their own. `bar` and `entry` are set together in build_bar,
// so a non-null `bar` means that `entry` can be used too.
struct FindBar {
    WebKitWebView* view;
    GtkWidget* box;             // holds the bar above the page
    GtkWidget* bar = nullptr;   // made at the first Ctrl+F: the window opens sooner without it
    GtkWidget* entry = nullptr;
};

void build_bar(FindBar& f);

WebKitFindController* finder(const FindBar& f) { return webkit_web_view_get_find_controller(f.view); }

void search(FindBar& f) {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(f.entry));
    // An emptied entry ends the search, which takes the old highlights off the page, instead of
    // looking for an empty string.
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder(f));
        return;
    }
    webkit_find_controller_search(finder(f), text,
                                  WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, kMaxMatches);
}

void open_bar(FindBar& f) {
    if (!f.bar) build_bar(f);
    // Shown at once (no reveal animation): what the user types next must land in it.
    gtk_widget_show(f.bar);
    gtk_widget_grab_focus(f.entry);
    // Selects all the text left from the last time (-1 stands for the end), so typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(f.entry), 0, -1);
    // close_bar ended the search but left the text in the entry, so the highlights have to be
    // asked for again.
    search(f);
}

gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    // The mask drops Caps Lock and Num Lock, so the equality below means Ctrl and no other
    // modifier: Ctrl+Shift+F goes on to the page. With Caps Lock on the key arrives as GDK_KEY_F,
    // hence the two key values.
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F)) {
        open_bar(*static_cast<FindBar*>(data));
        return TRUE;
    }
    return FALSE;
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& f = *static_cast<FindBar*>(data);
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Plain Enter is left to the entry, which turns it into "activate"; with Shift held it does
    // not, so that case is caught here.
    if ((event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) && mods == GDK_SHIFT_MASK) {
        webkit_find_controller_search_previous(finder(f));
        return TRUE;
    }
    return FALSE;
}

void close_bar(FindBar& f) {
    // The page takes the keyboard before the bar, which has it, goes.
    gtk_widget_grab_focus(GTK_WIDGET(f.view));
    gtk_widget_hide(f.bar);
    // Hiding the bar does not end the search: without this the matches would stay highlighted.
    webkit_find_controller_search_finish(finder(f));
}

void build_bar(FindBar& f) {
    f.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    f.entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(f.entry), 32);
    gtk_container_set_border_width(GTK_CONTAINER(f.bar), 6);
    // A text button: no icon theme to load for it.
    GtkWidget* close = gtk_button_new_with_label("✕");
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(close, "Close");
    gtk_box_pack_start(GTK_BOX(f.bar), f.entry, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(f.bar), close, FALSE, FALSE, 0);
    // open_bar shows only the bar itself, so its children must be made visible here.
    gtk_widget_show_all(f.bar);
    gtk_box_pack_start(GTK_BOX(f.box), f.bar, FALSE, FALSE, 0);
    // The content was packed first, so the new bar lands below it until it is moved to position 0.
    gtk_box_reorder_child(GTK_BOX(f.box), f.bar, 0);

    FindBar* p = &f;
    // GTK sends this after a short pause in typing, so a quickly typed word does not start a
    // search for each letter.
    g_signal_connect(f.entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer d) {
        search(*static_cast<FindBar*>(d));
    }), p);
    g_signal_connect(f.entry, "activate", G_CALLBACK(+[](GtkEntry*, gpointer d) {
        webkit_find_controller_search_next(finder(*static_cast<FindBar*>(d)));
    }), p);
    g_signal_connect(f.entry, "next-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer d) {
        webkit_find_controller_search_next(finder(*static_cast<FindBar*>(d)));
    }), p);
    g_signal_connect(f.entry, "previous-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer d) {
        webkit_find_controller_search_previous(finder(*static_cast<FindBar*>(d)));
    }), p);
    g_signal_connect(f.entry, "key-press-event", G_CALLBACK(on_entry_key), p);
    // Esc in the entry.
    g_signal_connect(f.entry, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer d) {
        close_bar(*static_cast<FindBar*>(d));
    }), p);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer d) { close_bar(*static_cast<FindBar*>(d)); }), p);
}

}  // namespace

GtkWidget* with_find_bar(GtkWindow* window, WebKitWebView* view, GtkWidget* content) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
    auto* f = new FindBar{view, box};
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), f);
    // Lives as long as the box.
    g_object_set_data_full(G_OBJECT(box), "quillmeadow-find-bar", f, [](gpointer p) { delete static_cast<FindBar*>(p); });
    return box;
}

}  // namespace quillmeadow::shell::gtk
