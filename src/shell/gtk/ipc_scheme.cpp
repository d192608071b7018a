/*
 * Answers web view requests on two custom schemes, one for front-end assets and one for calls from
 * the page. An asset request is looked up and finished at once. A call request becomes a
 * CommandCall with a name, a classified origin and arguments, while its HTTP response stays open
 * until the call's reply runs. Preflights and malformed calls are finished during reading and
 * yield no call. A reply may be made on any thread: the answer is posted to the main loop, where
 * the request is finished and released.
 */
#include "shell/gtk/ipc_scheme.hpp"

#include "shell/access_policy.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <libsoup/soup.h>

#include <string>

namespace quillmeadow::shell::gtk {

namespace {

// A missing header reads the same as an empty one: both give an empty string.
std::string header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

// The bytes are copied out of `body`, so the caller's string may go away before WebKit reads the
// stream. The response takes over `headers`, which is why they are not freed here. An empty
// `allow_origin` is sent as "*".
void finish(WebKitURISchemeRequest* request, guint status, const std::string& body,
            const char* content_type, const std::string& allow_origin) {
    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                allow_origin.empty() ? "*" : allow_origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A failed call also goes out with status 200; the page tells the outcome from `resolved`.
void answer(WebKitURISchemeRequest* request, const std::string& origin, bool resolved,
            const boost::json::value& value) {
    boost::json::object reply{{"resolved", resolved}, {"value", value}};
    finish(request, 200, boost::json::serialize(reply), "application/json", origin);
}

RawBytes read_body(WebKitURISchemeRequest* request) {
    RawBytes body;
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    unsigned char chunk[16384];
    for (;;) {
        gsize got = 0;
        if (!g_input_stream_read_all(stream.get(), chunk, sizeof chunk, &got, nullptr, nullptr)) break;
        body.insert(body.end(), chunk, chunk + got);
        // A successful read comes back short only at the end of the stream, so a 20000-byte body
        // takes two rounds, 16384 and then 3616 bytes.
        if (got < sizeof chunk) break;
    }
    return body;
}

}  // namespace

void serve_frontend(const config::EmbeddedFrontend& frontend, WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = frontend.serve(path && *path ? path : "/");
    if (!asset) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    std::string body(asset->begin(), asset->end());
    finish(request, 200, body, "text/html", "");
}

std::optional<CommandCall> read_ipc_call(WebKitURISchemeRequest* request) {
    const std::string origin = header(request, "Origin");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "OPTIONS") == 0) {
        finish(request, 204, "", "text/plain", origin);
        return std::nullopt;
    }
    // The path is "/json/<name>" or "/bytes/<name>", the name percent-encoded.
    const std::string path = webkit_uri_scheme_request_get_path(request);
    const bool bytes = path.rfind("/bytes/", 0) == 0;
    const bool json = path.rfind("/json/", 0) == 0;
    if (!bytes && !json) {
        answer(request, origin, false, "invalid IPC request");
        return std::nullopt;
    }
    // 7 and 6 are the lengths of "/bytes/" and "/json/", so "/json/a%20b" gives "a b". A malformed
    // escape gives null.
    GCharPtr name(g_uri_unescape_string(path.c_str() + (bytes ? 7 : 6), nullptr));
    if (!name) {
        answer(request, origin, false, "invalid IPC request");
        return std::nullopt;
    }

    CommandCall call;
    call.name = name.get();
    // Without an Origin header the call is classified as "null", while `origin` stays empty for
    // the reply.
    call.origin = classify_origin(origin.empty() ? "null" : origin);
    RawBytes body = read_body(request);
    if (bytes) {
        call.args = std::move(body);
    } else {
        boost::system::error_code ec;
        auto value = boost::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), ec);
        if (ec) {
            answer(request, origin, false, "invalid IPC request: arguments are not JSON");
            return std::nullopt;
        }
        call.args = std::move(value);
    }
    // The reply can outlive this handler, so it holds its own reference. Its last copy may be
    // dropped on another thread, hence the release is posted to the main loop.
    g_object_ref(request);
    auto owned = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) {
        invoke_on_main([r] { g_object_unref(r); });
    });
    call.reply = Reply([owned, origin](bool resolved, const boost::json::value& value) {
        invoke_on_main([owned, origin, resolved, value] { answer(owned.get(), origin, resolved, value); });
    });
    return call;
}

}  // namespace quillmeadow::shell::gtk
