/*
 * Puts the page's beforeprint and afterprint events around the print dialog. The engine's "print"
 * signal and Ctrl+P both end in `print`, which marks the printer busy and passes a heap-allocated
 * job along a chain of script callbacks: beforeprint, the modal dialog, afterprint. Each step
 * waits for the script before it to finish. The last one frees the job and clears the flag, so a
 * view has one dialog at a time.
 */
#include "shell/gtk/printing.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page_calls.hpp"

#include <gdk/gdkkeysyms.h>

namespace quillmeadow::shell::gtk {

namespace {

struct Printer {
    GtkWindow* window;
    WebKitWebView* view;
    // Stays set from `print` until `after_print`; a request that comes in between is dropped, not
    // queued.
    bool busy = false;
};

struct PrintJob {
    Printer* printer;
    GObjectPtr<WebKitPrintOperation> operation;
};

// Dispatched from the shell's own script world: the page's listeners run,
// and nothing the page replaced (`dispatchEvent`, `Event`) is used.
void dispatch_window_event(WebKitWebView* view, const char* script, GAsyncReadyCallback then, gpointer data) {
    webkit_web_view_evaluate_javascript(view, script, -1, kBridgeWorld, nullptr, nullptr, then, data);
}

void after_print(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes the job back from the callback chain, so it and its operation are released here on
    // success and on failure.
    std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    g_clear_error(&error);
    job->printer->busy = false;
}

void run_dialog(GObject* view, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    // A failed script only loses its event: the error is dropped and the dialog still opens.
    g_clear_error(&error);
    // Modal: returns once the user printed or cancelled.
    webkit_print_operation_run_dialog(job->operation.get(), job->printer->window);
    dispatch_window_event(WEBKIT_WEB_VIEW(view), "dispatchEvent(new Event('afterprint'))", after_print, job);
}

void print(Printer& printer, WebKitPrintOperation* operation) {
    expect_main_thread("print");
    if (printer.busy) return;
    printer.busy = true;
    // The job's pointer takes over one reference, while both callers keep their own, so one is
    // added for it.
    g_object_ref(operation);
    auto* job = new PrintJob{&printer, GObjectPtr<WebKitPrintOperation>(operation)};
    dispatch_window_event(printer.view, "dispatchEvent(new Event('beforeprint'))", run_dialog, job);
}

}  // namespace

void handle_printing(GtkWindow* window, WebKitWebView* view) {
    auto* printer = new Printer{window, view};
    // The engine's own handler would show the dialog without the page's events.
    g_signal_connect_data(view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer p) -> gboolean {
        print(*static_cast<Printer*>(p), op);
        return TRUE;
    }), printer, [](gpointer p, GClosure*) { delete static_cast<Printer*>(p); }, GConnectFlags{});
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
        // The mask leaves out Caps Lock and Num Lock. Caps Lock turns the key into P, so both
        // cases are accepted, while Ctrl+Shift+P fails the exact comparison.
        const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
        if (mods != GDK_CONTROL_MASK || (event->keyval != GDK_KEY_p && event->keyval != GDK_KEY_P)) return FALSE;
        auto& printer = *static_cast<Printer*>(p);
        GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(printer.view));
        print(printer, operation.get());
        return TRUE;
    }), printer);
}

}  // namespace quillmeadow::shell::gtk
