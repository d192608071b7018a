#include "shell/gtk/desktop/printing.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page/page_calls.hpp"

#include <gdk/gdkkeysyms.h>

#include <memory>

namespace quillmeadow::shell::gtk {

namespace {

struct Printer {
    Printer(GtkWindow* w, WebKitWebView* v) : window(w), view(v) {
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    }
    ~Printer() {
        if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    GtkWindow* window;  // null once the window is gone
    WebKitWebView* view;
    bool busy = false;
};

// A job keeps its printer: the window may go while the dialog is open.
struct PrintJob {
    std::shared_ptr<Printer> printer;
    GObjectPtr<WebKitPrintOperation> operation;
};

// Dispatched from the shell's own script world: the page's listeners run,
// and nothing the page replaced (`dispatchEvent`, `Event`) is used.
void dispatch_window_event(WebKitWebView* view, const char* script, GAsyncReadyCallback then, gpointer data) {
    webkit_web_view_evaluate_javascript(view, script, -1, kBridgeWorld, nullptr, nullptr, then, data);
}

// The event's dispatch is done; its value and any error (a page gone meanwhile) are of no use.
void finish_dispatch(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    GErrorPtr failure(error);
}

void after_print(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
    finish_dispatch(view, result);
    job->printer->busy = false;
}

void run_dialog(GObject* view, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    finish_dispatch(view, result);
    // Modal: returns once the user printed or cancelled.
    if (job->printer->window) webkit_print_operation_run_dialog(job->operation.get(), job->printer->window);
    dispatch_window_event(WEBKIT_WEB_VIEW(view), "dispatchEvent(new Event('afterprint'))", after_print, job);
}

void print(const std::shared_ptr<Printer>& printer, WebKitPrintOperation* operation) {
    expect_main_thread("print");
    if (printer->busy) return;
    printer->busy = true;
    auto* job = new PrintJob{printer, GObjectPtr<WebKitPrintOperation>(WEBKIT_PRINT_OPERATION(g_object_ref(operation)))};
    dispatch_window_event(printer->view, "dispatchEvent(new Event('beforeprint'))", run_dialog, job);
}

using SharedPrinter = std::shared_ptr<Printer>;

}  // namespace

void handle_printing(GtkWindow* window, WebKitWebView* view) {
    const auto release = [](gpointer p, GClosure*) { delete static_cast<SharedPrinter*>(p); };
    auto printer = std::make_shared<Printer>(window, view);
    // The engine's own handler would show the dialog without the page's events.
    g_signal_connect_data(view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer p) -> gboolean {
        print(*static_cast<SharedPrinter*>(p), op);
        return TRUE;
    }), new SharedPrinter(printer), release, GConnectFlags{});
    g_signal_connect_data(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
        const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        if (mods != GDK_CONTROL_MASK || (event->keyval != GDK_KEY_p && event->keyval != GDK_KEY_P)) return FALSE;
        const auto& printer = *static_cast<SharedPrinter*>(p);
        GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(printer->view));
        print(printer, operation.get());
        return TRUE;
    }), new SharedPrinter(printer), release, GConnectFlags{});
}

}  // namespace quillmeadow::shell::gtk
