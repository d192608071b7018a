/*
 * Asks the page to replace itself by script and loads the address the ordinary way when that
 * script yields no value. The address travels with the asynchronous evaluation in a heap record
 * that the completion callback frees.
 */
#include "shell/gtk/page/page_replace.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/page/page_calls.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <memory>

namespace quillmeadow::shell::gtk {

namespace {

struct Replacement {
    // Holds its own reference, so the view stays alive until the evaluation has finished.
    GObjectPtr<WebKitWebView> view;
    std::string url;
};

void on_replaced(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Replacement> replacement(static_cast<Replacement*>(data));
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    GErrorPtr failure(error);
    // `location.replace` returns undefined, which still arrives as a non-null JSCValue; null means
    // the evaluation failed.
    if (value) return;
    webkit_web_view_load_uri(replacement->view.get(), replacement->url.c_str());
}

}  // namespace

void replace_page(WebKitWebView* view, const std::string& url) {
    // Run in the shell's own script world, where nothing of the page's can
    // stand in for `location`.
    const std::string script = "location.replace(" + boost::json::serialize(boost::json::string(url)) + ");";
    auto* replacement = new Replacement{GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))), url};
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, on_replaced,
                                        replacement);
}

}  // namespace quillmeadow::shell::gtk
