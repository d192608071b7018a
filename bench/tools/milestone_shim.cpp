// Preloaded by the bench into the shell and the floor on the real app: prints
// "BENCH_MILESTONE <what> <wall-clock ms>" on standard error as the program
// passes the points of its launch that it logs nothing for. It changes nothing
// of what the program does.
//   libraries loaded    the dynamic loader is done; static constructors run
//   GTK ready           gtk_init or gtk_init_check returned
//   window created      the first window was shown (gtk_widget_show_all)
//   navigation          the view was sent to the server (location.replace, or
//                       a load of an http URL)
//   loading page committed  the view's first document that is not http (the
//                       shell's loading page): its web process is up
//   app page committed  the view's http document committed
#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

using gboolean = int;
using gpointer = void*;
struct WebKitWebView;
struct GtkWidget;

namespace {

void mark(const char* what) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::fprintf(stderr, "BENCH_MILESTONE %s %.1f\n", what, ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
    std::fflush(stderr);
}

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool g_gtk_ready = false;
bool g_window_created = false;
bool g_view_watched = false;
bool g_navigated = false;
bool g_committed = false;
bool g_loading_committed = false;

void on_load_changed(WebKitWebView* view, int event, gpointer) {
    using GetUri = const char* (*)(WebKitWebView*);
    static const auto get_uri = next<GetUri>("webkit_web_view_get_uri");
    const char* uri = get_uri(view);
    if (event != 2 /* WEBKIT_LOAD_COMMITTED */ || !uri) return;
    if (std::strncmp(uri, "http", 4) != 0) {
        if (!std::exchange(g_loading_committed, true)) mark("loading page committed");
    } else if (!std::exchange(g_committed, true)) {
        mark("app page committed");
    }
}

}  // namespace

extern "C" {

// The program's children (WebKit's processes, Node) start without the shim.
// The harness starts the program through setpriv, which execs it: the shim
// leaves setpriv alone and waits for the program.
__attribute__((constructor)) static void libraries_loaded() {
    if (std::strcmp(program_invocation_short_name, "setpriv") == 0) return;
    mark("libraries loaded");
    unsetenv("LD_PRELOAD");
}

gboolean gtk_init_check(int* argc, char*** argv) {
    using Fn = gboolean (*)(int*, char***);
    static const auto real = next<Fn>("gtk_init_check");
    const gboolean ok = real(argc, argv);
    if (!std::exchange(g_gtk_ready, true)) mark("GTK ready");
    return ok;
}

void gtk_init(int* argc, char*** argv) {
    using Fn = void (*)(int*, char***);
    static const auto real = next<Fn>("gtk_init");
    real(argc, argv);
    if (!std::exchange(g_gtk_ready, true)) mark("GTK ready");
}

void gtk_widget_show_all(GtkWidget* widget) {
    using Fn = void (*)(GtkWidget*);
    static const auto real = next<Fn>("gtk_widget_show_all");
    real(widget);
    if (!std::exchange(g_window_created, true)) mark("window created");
}

void webkit_web_view_load_uri(WebKitWebView* view, const char* uri) {
    using Fn = void (*)(WebKitWebView*, const char*);
    using Connect = unsigned long (*)(gpointer, const char*, void (*)(), gpointer, gpointer, int);
    static const auto real = next<Fn>("webkit_web_view_load_uri");
    static const auto connect = next<Connect>("g_signal_connect_data");
    if (!std::exchange(g_view_watched, true))
        connect(view, "load-changed", reinterpret_cast<void (*)()>(on_load_changed), nullptr, nullptr, 0);
    if (!g_navigated && uri && std::strncmp(uri, "http", 4) == 0) {
        g_navigated = true;
        mark("navigation");
    }
    real(view, uri);
}

void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, long length, const char* world,
                                         const char* source_uri, gpointer cancellable, gpointer callback,
                                         gpointer data) {
    using Fn = void (*)(WebKitWebView*, const char*, long, const char*, const char*, gpointer, gpointer, gpointer);
    static const auto real = next<Fn>("webkit_web_view_evaluate_javascript");
    if (!g_navigated && script && std::strncmp(script, "location.replace(", 17) == 0) {
        g_navigated = true;
        mark("navigation");
    }
    real(view, script, length, world, source_uri, cancellable, callback, data);
}

}  // extern "C"
