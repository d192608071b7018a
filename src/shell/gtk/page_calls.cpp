/*
 * Turns a script message into a CommandCall and carries the command's answer back to the page.
 * read_page_call takes the origin and the call text from the message object, parses the text and
 * binds a reply closure to the engine's reply object. A malformed message is rejected at once and
 * yields no call.
 */
#include "shell/gtk/page_calls.hpp"

#include "shell/access_policy.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <memory>
#include <string>

namespace quillmeadow::shell::gtk {

namespace {

// A message's reply and the context its value is made in; let go on the main loop.
struct PendingReply {
    // Takes a reference to each object, because a command may finish long after the message
    // handler has returned.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply); }
    // A copy would drop the same reply reference twice.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
};

// The bridge's reply text: {"resolved": bool, "value": <JSON>}.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, bool resolved, const boost::json::value& value) {
    // A success with the value 5 is sent as the text `{"resolved":true,"value":5}`; a rejection
    // has the same shape, with the error as its value.
    const std::string text = boost::json::serialize(boost::json::object{{"resolved", resolved}, {"value", value}});
    GObjectPtr<JSCValue> js(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, js.get());
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return std::nullopt;
    // A missing property reads as undefined, which is not a string, so it gives nothing too.
    GObjectPtr<JSCValue> property(jsc_value_object_get_property(object, name));
    if (!property || !jsc_value_is_string(property.get())) return std::nullopt;
    GCharPtr text(jsc_value_to_string(property.get()));
    return std::string(text.get());
}

// The call text: {"name": "...", "args": <JSON>} or {"name": "...", "bytes": "<base64>"}.
std::optional<std::pair<std::string, CallArgs>> parse_call(const std::string& text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return std::nullopt;
    auto& call = value.get_object();
    const auto* name = call.if_contains("name");
    if (!name || !name->is_string()) return std::nullopt;
    // `bytes` takes precedence: when it is present, `args` is not looked at.
    if (const auto* bytes = call.if_contains("bytes")) {
        if (!bytes->is_string()) return std::nullopt;
        gsize size = 0;
        const std::string encoded(bytes->get_string());
        // The decoded length comes back in `size`, so zero bytes survive: `AAE=` gives two bytes,
        // 0 and 1.
        std::unique_ptr<guchar, GFreeDeleter> raw(g_base64_decode(encoded.c_str(), &size));
        return std::pair{std::string(name->get_string()), CallArgs(RawBytes(raw.get(), raw.get() + size))};
    }
    const auto* args = call.if_contains("args");
    // Without `args`, a call gets an empty object, so `{"name":"x"}` equals
    // `{"name":"x","args":{}}`.
    return std::pair{std::string(name->get_string()), CallArgs(args ? *args : boost::json::object{})};
}

}  // namespace

std::optional<CommandCall> read_page_call(JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    const auto origin = string_property(message, "origin");
    const auto text = string_property(message, "call");
    auto parsed = text ? parse_call(*text) : std::nullopt;
    if (!origin || !parsed) {
        answer(reply, context, false, "invalid IPC request");
        return std::nullopt;
    }

    CommandCall call;
    call.name = std::move(parsed->first);
    call.args = std::move(parsed->second);
    call.origin = classify_origin(*origin);
    // Answered on the main loop, from whichever thread the command finishes on.
    auto pending = std::shared_ptr<PendingReply>(new PendingReply(reply, context), [](PendingReply* p) {
        invoke_on_main([p] { delete p; });
    });
    call.reply = Reply([pending](bool resolved, const boost::json::value& value) {
        // Captures by value, so the reply and its value live until the main loop gets to them.
        invoke_on_main([pending, resolved, value] {
            answer(pending->reply, pending->context.get(), resolved, value);
        });
    });
    return call;
}

}  // namespace quillmeadow::shell::gtk
