/*
 * Builds the page commands that read and change a GTK window and its web view, as two services.
 * Each service starts from what unavailable_service returns and then assigns its handlers by
 * command name, so an entry set here takes the place of one already under that name. The simple
 * commands come from constant tables, and the loops in window_service wrap each row in a handler
 * that reads the arguments, runs the row's function and answers. Handlers that act on a window go
 * through on_window, which looks it up by the call's label; the questions about screens and
 * pointer do without one.
 */
#include "shell/gtk/window/window_services.hpp"

#include "shell/gtk/desktop/color_scheme.hpp"
#include "shell/host/command_args.hpp"
#include "shell/services/portable_services.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace quillmeadow::shell::gtk {

namespace {

using WindowFn = std::function<void(CommandCall&, ShellWindow&)>;

// What an X11 window can take: 16-bit coordinates and sizes.
constexpr int kMaxSize = 32767;
constexpr int kMinCoordinate = -32768, kMaxCoordinate = 32767;

// Wraps a handler that needs a window. The lookup happens at each call and not when the command is
// registered, so a window that has left the registry meanwhile gives a rejection and no stale
// pointer. The wrapped function may therefore rely on a live window, but has to answer the call
// itself.
ServiceCommand on_window(WindowRegistry& windows, WindowFn fn) {
    return [&windows, fn](CommandCall& call) {
        ShellWindow* w = windows.find(call.window_label);
        if (!w) {
            call.reply.reject(boost::json::value("window not found"));
            return;
        }
        fn(call, *w);
    };
}

// Turns GTK's logical units into device pixels: 800 by 600 at scale 2 is answered as 1600 by 1200.
// The scale has to come from the same widget or monitor as the size.
boost::json::value size_json(int w, int h, int scale) {
    return boost::json::object{{"width", w * scale}, {"height", h * scale}};
}

// Works as size_json does, and the sign is kept: x = -100 at scale 2 becomes -200. A scale of 1
// sends the numbers unchanged.
boost::json::value position_json(int x, int y, int scale) {
    return boost::json::object{{"x", x * scale}, {"y", y * scale}};
}

// Takes the result of a GDK lookup as it comes. A lookup that found no monitor, as when the
// display names no primary one, turns into JSON null and not into an error.
boost::json::value monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK may not know the model; the name is then an empty string, since a null pointer cannot be
    // made into JSON text.
    const char* model = gdk_monitor_get_model(monitor);
    return boost::json::object{{"name", model ? model : ""},
                               {"size", size_json(area.width, area.height, scale)},
                               {"position", position_json(area.x, area.y, scale)},
                               {"scaleFactor", scale}};
}

boost::json::value window_position(ShellWindow& w) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return position_json(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
}

// The GDK window exists only once the GTK window is realized. Before that the state is empty, so
// each flag tested against it reads as false.
GdkWindowState window_state(ShellWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// What a page may read of its window: name, answer.
using Query = boost::json::value (*)(ShellWindow&);
// The rows are lambdas without captures, which convert to plain function pointers; a row can keep
// no state and works only on the window it is handed. The first member becomes the command's name,
// so renaming it changes what pages must call.
const std::pair<const char*, Query> kQueries[] = {
    {"inner_size", [](ShellWindow& w) {
         // Measured on the web view, so anything else laid out in the window stays out of the
         // inner size.
         GtkWidget* view = GTK_WIDGET(w.webview);
         return size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                          gtk_widget_get_scale_factor(view));
     }},
    {"outer_size", [](ShellWindow& w) {
         int width = 0, height = 0;
         gtk_window_get_size(w.window, &width, &height);
         return size_json(width, height, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
     }},
    {"inner_position", window_position},
    {"outer_position", window_position},
    {"scale_factor", [](ShellWindow& w) { return boost::json::value(gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }},
    {"title", [](ShellWindow& w) {
         // GTK returns null for a window that was never given a title; the page gets an empty
         // string.
         const char* title = gtk_window_get_title(w.window);
         return boost::json::value(title ? title : "");
     }},
    {"theme", [](ShellWindow&) { return boost::json::value(pages_are_dark() ? "dark" : "light"); }},
    {"current_monitor", [](ShellWindow& w) {
         // Without a GDK window there is nothing to locate on a screen, so a window not yet
         // realized answers null. GDK otherwise picks the monitor that holds the largest part of
         // the window.
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
         return gdk ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk))
                    : boost::json::value(nullptr);
     }},
};

using Flag = bool (*)(ShellWindow&);
// GTK answers with its integer gboolean and the state is a bit mask, so `!= 0` brings both to a
// real bool. Maximizable is answered from the resizable setting, and minimizable is true for every
// window.
const std::pair<const char*, Flag> kFlags[] = {
    {"is_always_on_top", [](ShellWindow& w) { return (window_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }},
    {"is_closable", [](ShellWindow& w) { return gtk_window_get_deletable(w.window) != 0; }},
    {"is_decorated", [](ShellWindow& w) { return gtk_window_get_decorated(w.window) != 0; }},
    {"is_enabled", [](ShellWindow& w) { return gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != 0; }},
    {"is_focused", [](ShellWindow& w) { return gtk_window_is_active(w.window) != 0; }},
    {"is_fullscreen", [](ShellWindow& w) { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
    {"is_maximizable", [](ShellWindow& w) { return gtk_window_get_resizable(w.window) != 0; }},
    {"is_maximized", [](ShellWindow& w) { return gtk_window_is_maximized(w.window) != 0; }},
    {"is_minimizable", [](ShellWindow&) { return true; }},
    {"is_minimized", [](ShellWindow& w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
    {"is_resizable", [](ShellWindow& w) { return gtk_window_get_resizable(w.window) != 0; }},
    {"is_visible", [](ShellWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0; }},
};

// What a page may do to its window without arguments.
using Action = void (*)(ShellWindow&);
const std::pair<const char*, Action> kActions[] = {
    {"internal_toggle_maximize", [](ShellWindow& w) {
         if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
         else gtk_window_maximize(w.window);
     }},
    {"center", [](ShellWindow& w) {
         gtk_window_set_position(w.window, GTK_WIN_POS_CENTER_ALWAYS);
         // CENTER_ALWAYS would keep centring the window whenever its size changes. Going back to
         // NONE lifts that rule, so the window can be placed elsewhere afterwards.
         gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
     }},
    {"set_focus", [](ShellWindow& w) { gtk_window_present(w.window); }},
};

// Setters of two whole numbers, each in [min, max].
struct PairSetter {
    const char* name;
    const char* first;
    const char* second;
    // One range for both numbers, ends included. It is checked after the fraction is dropped, so a
    // width of -0.5 counts as 0 and passes.
    int min, max;
    void (*set)(ShellWindow&, int, int);
};
// The setters run only after both numbers have passed their range. gtk_window_resize accepts
// positive sizes only, hence the floor of 1 in `set_size`: 0 by 600 is applied as 1 by 600.
// Coordinates may be negative, as for a point left of or above the origin.
const PairSetter kPairSetters[] = {
    {"set_size", "width", "height", 0, kMaxSize,
     [](ShellWindow& w, int width, int height) { gtk_window_resize(w.window, std::max(1, width), std::max(1, height)); }},
    {"set_min_size", "width", "height", 0, kMaxSize,
     [](ShellWindow& w, int width, int height) {
         // Cleared first, and the mask names only the minimum size, so GTK takes no other limit
         // from this structure.
         GdkGeometry geometry{};
         geometry.min_width = width;
         geometry.min_height = height;
         gtk_window_set_geometry_hints(w.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
     }},
    {"set_position", "x", "y", kMinCoordinate, kMaxCoordinate,
     [](ShellWindow& w, int x, int y) { gtk_window_move(w.window, x, y); }},
};

using BoolSetter = void (*)(ShellWindow&, bool);
// Each takes one boolean argument named `value`. Keeping above, fullscreen and sticking are
// requests to the window manager, which may ignore them; a resolved call means the request was
// made, and the matching flag query, where there is one, tells the state reached.
const std::pair<const char*, BoolSetter> kBoolSetters[] = {
    {"set_always_on_top", [](ShellWindow& w, bool v) { gtk_window_set_keep_above(w.window, v); }},
    {"set_resizable", [](ShellWindow& w, bool v) { gtk_window_set_resizable(w.window, v); }},
    {"set_fullscreen", [](ShellWindow& w, bool v) {
         if (v) gtk_window_fullscreen(w.window);
         else gtk_window_unfullscreen(w.window);
     }},
    {"set_visible_on_all_workspaces", [](ShellWindow& w, bool v) {
         if (v) gtk_window_stick(w.window);
         else gtk_window_unstick(w.window);
     }},
};

// The screens and the pointer, whichever window asks.
void add_display_queries(InstalledService& s) {
    // These handlers do not pass through on_window, so they answer even when the call's label
    // matches no registered window.
    s.commands["primary_monitor"] = [](CommandCall& call) {
        call.reply.resolve(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
    };
    s.commands["available_monitors"] = [](CommandCall& call) {
        GdkDisplay* display = gdk_display_get_default();
        boost::json::array list;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        call.reply.resolve(list);
    };
    s.commands["monitor_from_point"] = [](CommandCall& call) {
        auto x = int_arg(call, "x", kMinCoordinate, kMaxCoordinate);
        // int_arg has already rejected the call when it returns nothing. The handler must leave
        // without a second answer, and `y` is then not looked at.
        if (!x) return;
        auto y = int_arg(call, "y", kMinCoordinate, kMaxCoordinate);
        if (!y) return;
        // A point outside every monitor still gets an answer, since GDK then returns a nearby one.
        call.reply.resolve(monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), *x, *y)));
    };
    s.commands["cursor_position"] = [](CommandCall& call) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        // With no seat or no pointer device the position stays 0, 0, and the call still resolves.
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        call.reply.resolve(position_json(x, y, 1));
    };
}

// The base entries must come first: assigning by name replaces them, while the reverse order would
// lose the handlers made here. CallRouter later puts the service name in front, so `set_size` is
// reached as `window:set_size`.
InstalledService window_service(const config::AppContext& context, WindowRegistry& windows) {
    InstalledService s = unavailable_service(context.permissions, "window");
    s.commands["get_all_windows"] = [&windows](CommandCall& call) {
        boost::json::array labels;
        for (const auto& [label, w] : windows.all()) labels.emplace_back(label);
        call.reply.resolve(labels);
    };
    // Each function copied out of its table row: a lambda cannot capture a structured binding in every compiler.
    for (const auto& row : kQueries)
        s.commands[row.first] = on_window(windows, [query = row.second](CommandCall& call, ShellWindow& w) {
            call.reply.resolve(query(w));
        });
    for (const auto& row : kFlags)
        s.commands[row.first] = on_window(windows, [flag = row.second](CommandCall& call, ShellWindow& w) {
            call.reply.resolve(boost::json::value(flag(w)));
        });
    for (const auto& row : kActions)
        s.commands[row.first] = on_window(windows, [act = row.second](CommandCall& call, ShellWindow& w) {
            act(w);
            call.reply.resolve(nullptr);
        });
    for (const auto& setter : kPairSetters)
        s.commands[setter.name] = on_window(windows, [setter](CommandCall& call, ShellWindow& w) {
            // Both numbers are read before anything is applied. For `set_size` with width 800.7
            // and height 40000, the width becomes 800, the height exceeds 32767, the call is
            // rejected and the window keeps its size.
            auto first = int_arg(call, setter.first, setter.min, setter.max);
            if (!first) return;
            auto second = int_arg(call, setter.second, setter.min, setter.max);
            if (!second) return;
            setter.set(w, *first, *second);
            call.reply.resolve(nullptr);
        });
    for (const auto& row : kBoolSetters)
        s.commands[row.first] = on_window(windows, [set = row.second](CommandCall& call, ShellWindow& w) {
            auto value = bool_arg(call, "value");
            // Tests whether a value was read, not the value: a page's `false` is present and goes
            // on to the setter. When it is absent, bool_arg has already answered.
            if (!value) return;
            set(w, *value);
            call.reply.resolve(nullptr);
        });
    add_display_queries(s);
    return s;
}

InstalledService webview_service(const config::AppContext& context, WindowRegistry& windows) {
    InstalledService s = unavailable_service(context.permissions, "webview");
    s.commands["get_all_webviews"] = [&windows](CommandCall& call) {
        // A registry entry holds one web view, so the window's label names both the view and its
        // window.
        boost::json::array list;
        for (const auto& [label, w] : windows.all())
            list.push_back(boost::json::object{{"label", label}, {"windowLabel", label}});
        call.reply.resolve(list);
    };
    s.commands["webview_size"] = on_window(windows, [](CommandCall& call, ShellWindow& w) {
        GtkWidget* view = GTK_WIDGET(w.webview);
        call.reply.resolve(size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                                     gtk_widget_get_scale_factor(view)));
    });
    s.commands["webview_position"] = on_window(windows, [](CommandCall& call, ShellWindow&) {
        call.reply.resolve(position_json(0, 0, 1));  // the web view fills its window
    });
    s.commands["internal_toggle_devtools"] = on_window(windows, [](CommandCall& call, ShellWindow& w) {
        WebKitSettings* settings = webkit_web_view_get_settings(w.webview);
        // WebKit offers the inspector only while developer extras are enabled, so this has to come
        // before it is shown.
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.webview);
        // The inspector has a view of its own only while it is loaded; null therefore means
        // closed, and the toggle opens it.
        if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        call.reply.resolve(nullptr);
    });
    return s;
}

}  // namespace

// The handlers in both services hold the registry by reference, so `windows` must outlive the
// returned services and every copy of their commands.
std::vector<InstalledService> window_services(const config::AppContext& context, WindowRegistry& windows) {
    std::vector<InstalledService> services;
    services.push_back(window_service(context, windows));
    services.push_back(webview_service(context, windows));
    return services;
}

}  // namespace quillmeadow::shell::gtk
