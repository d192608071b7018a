/*
 * Supplies the JavaScript that the shell puts into pages, from bytes embedded in the program. Some
 * scripts are handed out as they are; the others are function expressions that called() wraps in a
 * call, passing settings from C++ as JSON. Each text is built on first use and kept until the
 * program ends, so callers may hold on to the reference.
 */
#include "shell/gtk/page/page_scripts.hpp"

#include "shell/gtk/page/page_calls.hpp"
#include "shell/host/frame_message.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstddef>

// The scripts' bytes (cmake/Embed.cmake, quillmeadow_embed_scripts).
#define QUILLMEADOW_EMBEDDED_SCRIPT(name)               \
    extern const unsigned char quillmeadow_##name##_js[]; \
    extern const std::size_t quillmeadow_##name##_js_size;
// For bridge this declares quillmeadow_bridge_js and quillmeadow_bridge_js_size. The declarations
// stay outside the namespace, since inside it they would name different variables and fail to
// link.
QUILLMEADOW_EMBEDDED_SCRIPT(bridge)
QUILLMEADOW_EMBEDDED_SCRIPT(relay)
QUILLMEADOW_EMBEDDED_SCRIPT(external_links)
QUILLMEADOW_EMBEDDED_SCRIPT(permission_state)
QUILLMEADOW_EMBEDDED_SCRIPT(first_edit)
QUILLMEADOW_EMBEDDED_SCRIPT(user_activation)
#undef QUILLMEADOW_EMBEDDED_SCRIPT

namespace quillmeadow::shell::gtk {

namespace {

// The length is passed in, so the bytes need no terminating NUL.
std::string embedded(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// A script whose text is a function expression, called with `argument`. The
// line break lets the text end in a comment.
std::string called(const std::string& function, const boost::json::value& argument) {
    // With the function text f and the argument "x", this gives (f, a line break, then )("x"); and
    // so the script runs as soon as it is loaded.
    return "(" + function + "\n)(" + boost::json::serialize(argument) + ");\n";
}

}  // namespace

const std::string& bridge_script() {
    static const std::string text = embedded(quillmeadow_bridge_js, quillmeadow_bridge_js_size);
    return text;
}

const std::string& external_links_script() {
    static const std::string text = embedded(quillmeadow_external_links_js, quillmeadow_external_links_js_size);
    return text;
}

const std::string& permission_state_script() {
    static const std::string text = embedded(quillmeadow_permission_state_js, quillmeadow_permission_state_js_size);
    return text;
}

const std::string& relay_script() {
    static const std::string text = [] {
        // The handler name is added to the message format here, so the script receives both from
        // C++ in one object.
        auto shell = frame_message_format();
        shell["handler"] = kBridgeHandler;
        return called(embedded(quillmeadow_relay_js, quillmeadow_relay_js_size), shell);
    }();
    return text;
}

const std::string& first_edit_script() {
    // The handler's name goes in as a quoted JSON string, the function's only argument.
    static const std::string text =
        called(embedded(quillmeadow_first_edit_js, quillmeadow_first_edit_js_size), kFirstEditHandler);
    return text;
}

const std::string& user_activation_script() {
    static const std::string text =
        called(embedded(quillmeadow_user_activation_js, quillmeadow_user_activation_js_size), kActivationHandler);
    return text;
}

}  // namespace quillmeadow::shell::gtk
