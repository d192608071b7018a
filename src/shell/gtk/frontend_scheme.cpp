/*
 * Answers one request of a custom scheme: the shell's own pages are tried first, then the embedded
 * front-end, and a path that neither has ends in a not-found error. The asset found is moved to
 * the heap and wrapped in a byte block, a stream and a response, each keeping the one before
 * alive, so the data lasts until the engine has read it.
 */
#include "shell/gtk/frontend_scheme.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/page/shell_pages.hpp"

#include <libsoup/soup.h>

namespace quillmeadow::shell::gtk {

void serve_frontend(const config::EmbeddedFrontend& frontend, WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<config::Bytes> asset;
    // The request's query, as the engine gives it in the URI.
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request) ? webkit_uri_scheme_request_get_uri(request) : "";
    const auto mark = uri.find('?');
    // Cuts out what lies between '?' and '#': "p?a=1#t" has them at 1 and 5, so 3 characters are
    // taken, "a=1". Without a '#' the length comes out huge and substr stops at the end.
    const std::string_view query = mark == std::string_view::npos ? std::string_view{} : uri.substr(mark + 1, uri.find('#', mark) - mark - 1);
    if (auto page = shell_page(path ? path : "", query)) asset.emplace(page->begin(), page->end());
    else asset = frontend.serve(path && *path ? path : "/");
    if (!asset) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The expanded buffer is handed to the stream as it is, not copied.
    auto* owned = new config::Bytes(std::move(*asset));
    const gsize size = owned->size();
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer p) { delete static_cast<config::Bytes*>(p); }, owned));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/html");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace quillmeadow::shell::gtk
