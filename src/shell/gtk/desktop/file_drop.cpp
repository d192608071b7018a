#include "shell/gtk/desktop/file_drop.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"

#include <optional>
#include <string_view>

namespace quillmeadow::shell::gtk {

namespace {

constexpr std::size_t kMaxPaths = 4096;

// One drag over the view at a time. The engine asks for the drag's data while
// it moves over the page; the paths come from that answer.
struct DropState {
    DropEventSink emit;
    GdkDragContext* drag = nullptr;  // the drag under way, compared only
    std::optional<boost::json::array> paths;
    boost::json::object position;
    bool entered = false;
    bool dropped = false;
    guint pending_leave = 0;
};

boost::json::object position_of(gint x, gint y) { return {{"x", x}, {"y", y}}; }

// The local files of a text/uri-list; nothing for a drag that carries none.
boost::json::array local_paths(GtkSelectionData* data) {
    boost::json::array paths;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> uris(gtk_selection_data_get_uris(data), g_strfreev);
    for (gchar** uri = uris.get(); uri && *uri && paths.size() < kMaxPaths; ++uri) {
        GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        // A path the page could not be told as text is left out.
        if (path && g_utf8_validate(path.get(), -1, nullptr)) paths.emplace_back(path.get());
    }
    return paths;
}

void start(DropState& s, GdkDragContext* drag) {
    if (s.drag == drag) return;
    if (s.pending_leave) g_source_remove(std::exchange(s.pending_leave, 0));
    s.drag = drag;
    s.paths.reset();
    s.entered = s.dropped = false;
}

void announce(DropState& s) {
    if (s.entered || !s.paths || s.paths->empty()) return;
    s.entered = true;
    s.emit("drag-enter", boost::json::object{{"paths", *s.paths}, {"position", s.position}});
}

void finish_drop(DropState& s) {
    if (!s.dropped || !s.paths) return;
    announce(s);
    if (!s.paths->empty()) s.emit("drag-drop", boost::json::object{{"paths", *s.paths}, {"position", s.position}});
    s.drag = nullptr;
}

gboolean on_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
    expect_main_thread("drag-motion");
    auto& s = *static_cast<DropState*>(data);
    start(s, drag);
    const auto position = position_of(x, y);
    const bool moved = position != s.position;
    s.position = position;
    if (!s.entered) announce(s);
    else if (moved) s.emit("drag-over", boost::json::object{{"position", s.position}});
    return FALSE;  // the engine handles the drag as it always does
}

void on_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint, guint, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (drag != s.drag || s.paths) return;
    s.paths = local_paths(selection);
    announce(s);
    finish_drop(s);
}

// GTK says "leave" just before a drop too: wait a turn of the loop to know which.
void on_leave(GtkWidget*, GdkDragContext* drag, guint, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (drag != s.drag || s.pending_leave) return;
    s.pending_leave = g_idle_add(+[](gpointer p) -> gboolean {
        auto& state = *static_cast<DropState*>(p);
        state.pending_leave = 0;
        if (!state.dropped) {
            if (state.entered) state.emit("drag-leave", nullptr);
            state.drag = nullptr;
        }
        return G_SOURCE_REMOVE;
    }, data);
}

gboolean on_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    start(s, drag);
    s.position = position_of(x, y);
    s.dropped = true;
    finish_drop(s);  // or once the data arrives
    return FALSE;
}

}  // namespace

void forward_file_drops(WebKitWebView* view, DropEventSink emit) {
    auto* state = new DropState{std::move(emit)};
    g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_motion), state,
                          [](gpointer p, GClosure*) {
                              auto* s = static_cast<DropState*>(p);
                              if (s->pending_leave) g_source_remove(s->pending_leave);
                              delete s;
                          },
                          GConnectFlags{});
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace quillmeadow::shell::gtk
