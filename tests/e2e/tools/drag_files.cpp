// A drag source for files, as a file manager would offer them: a small window
// at the given position whose drag carries the files as a text/uri-list.
// Prints "ready" once it is on screen and "ended" when the drag is over.
// Usage: drag_files <x> <y> <file>...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: drag_files <x> <y> <file>...\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    static std::vector<std::string> uris;
    for (int i = 3; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (!uri) return 2;
        uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* source = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), source);
    GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-data-get", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
        std::vector<gchar*> list;
        for (auto& uri : uris) list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
    }), nullptr);
    g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
        std::printf("ended\n");
        std::fflush(stdout);
        gtk_main_quit();
    }), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        std::printf("ready\n");
        std::fflush(stdout);
        return FALSE;
    }), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
