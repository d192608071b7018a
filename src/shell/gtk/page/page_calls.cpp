/*
 * Turns each message posted by a frame into a command call for the router, or a wait or departure
 * for the event registry. enter_frame_message has read_frame_message check and sort the text, then
 * adds the window's identity to the result. A message that fails a check is answered at once and
 * goes no further. For a call or a wait, the reply travels on inside a shared PendingReply, so it
 * can be answered long after the handler has returned.
 */
#include "shell/gtk/page/page_calls.hpp"

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/host/frame_message.hpp"
#include "shell/policy/access_policy.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace quillmeadow::shell::gtk {

namespace {

// A message's reply and the context its value is made in; let go on the main loop.
struct PendingReply {
    // Takes its own reference to both objects, because a command may finish after the message
    // handler has returned.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

    BoxedPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> context;
};

// The bridge's reply text: {"resolved": bool, "value": <JSON>}.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, bool resolved, const boost::json::value& value) {
    // Serializing escapes control characters, so the text holds no NUL byte that would cut it
    // short at c_str().
    const std::string text = boost::json::serialize(boost::json::object{{"resolved", resolved}, {"value", value}});
    GObjectPtr<JSCValue> js(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, js.get());
}

// The call text: {"name": "...", "args": <JSON>} or {"name": "...", "bytes": "<base64>"}.
std::optional<std::pair<std::string, CallArgs>> parse_call(std::string_view text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return std::nullopt;
    auto& call = value.get_object();
    const auto* name = call.if_contains("name");
    if (!name || !name->is_string()) return std::nullopt;
    // When a call has both fields, bytes wins and args is ignored. As an example, "aGk=" decodes
    // to "hi" and sets size to 2.
    if (const auto* bytes = call.if_contains("bytes")) {
        if (!bytes->is_string()) return std::nullopt;
        gsize size = 0;
        const std::string encoded(bytes->get_string());
        std::unique_ptr<guchar, GFreeDeleter> raw(g_base64_decode(encoded.c_str(), &size));
        return std::pair{std::string(name->get_string()), CallArgs(RawBytes(raw.get(), raw.get() + size))};
    }
    const auto* args = call.if_contains("args");
    // A call without args gets an empty object; args that are present may be any JSON value, not
    // just an object.
    return std::pair{std::string(name->get_string()), CallArgs(args ? *args : boost::json::object{})};
}

// The name of a call as the bridge writes it, {"name":"<name>", ...}, read
// without parsing the rest; nothing for any other text.
std::optional<std::string> leading_name(std::string_view text) {
    constexpr std::string_view kStart = R"({"name":")";
    constexpr std::size_t kNameMax = 256;
    if (!text.starts_with(kStart)) return std::nullopt;
    // For {"name":"open","args":{}} the scan starts at 9 and stops at the quote at 13. The parse
    // below then takes 6 characters from position 8, the name with both its quotes, so JSON
    // escapes are undone. A backslash steps over two characters, so an escaped quote does not end
    // the name.
    std::size_t end = kStart.size();
    while (end < text.size() && end <= kStart.size() + kNameMax && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    // A trailing backslash can carry end past the text, so the length is tested before the
    // character is read.
    if (end >= text.size() || text[end] != '"') return std::nullopt;
    boost::system::error_code ec;
    auto name = boost::json::parse(text.substr(kStart.size() - 1, end - kStart.size() + 2), ec);
    if (ec || !name.is_string()) return std::nullopt;
    return std::string(name.get_string());
}

}  // namespace

std::optional<FrameMessage> read_frame_message(JSCValue* message, WebKitScriptMessageReply* reply,
                                               const std::function<bool(const config::PageOrigin&)>& may_call) {
    JSCContext* context = jsc_value_get_context(message);
    std::string text;
    if (jsc_value_is_string(message)) text = GCharPtr(jsc_value_to_string(message)).get();
    const auto fields = split_frame_message(text);
    // The body's size is checked here, before anything parses it.
    if (!fields || !is_frame_token(fields->frame()) || fields->body().size() > kMaxCallBytes) {
        answer(reply, context, false, kInvalidRequest);
        return std::nullopt;
    }
    const auto origin = classify_origin(std::string(fields->origin()));
    // Only calls are put to may_call. The refusal names the command when its name can be read, and
    // is the general one otherwise.
    if (fields->kind() == kCallMessage && !may_call(origin)) {
        const auto name = leading_name(fields->body());
        answer(reply, context, false, name ? boost::json::value(refusal_text(*name)) : kInvalidRequest);
        return std::nullopt;
    }
    const std::string frame(fields->frame());
    // Answered on the main thread: at once when the command finishes there,
    // through the main loop from any other thread.
    auto pending = std::shared_ptr<PendingReply>(new PendingReply(reply, context), [](PendingReply* p) {
        // The last holder may be on another thread, where the script context must not be released,
        // so the deleter hands the release to the main loop.
        run_on_main([p] { delete p; });
    });
    if (fields->kind() == kWaitMessage) {
        // The waiter gives the batch as a bare string, or null when there is none, without the
        // "resolved" wrapper of a call. It answers on the thread that runs it, so it has to be run
        // on the main thread.
        return EventWait{frame, [pending](std::optional<std::string> batch) {
                             GObjectPtr<JSCValue> js(batch ? jsc_value_new_string(pending->context.get(), batch->c_str())
                                                           : jsc_value_new_null(pending->context.get()));
                             webkit_script_message_reply_return_value(pending->reply.get(), js.get());
                         }};
    }
    if (fields->kind() == kGoneMessage) return FrameGone{frame};

    // A message of an unknown kind ends up here with nothing parsed and is refused like a
    // malformed call.
    auto parsed = fields->kind() == kCallMessage ? parse_call(fields->body()) : std::nullopt;
    if (!parsed) {
        answer(reply, context, false, kInvalidRequest);
        return std::nullopt;
    }
    CommandCall call;
    call.name = std::move(parsed->first);
    call.args = std::move(parsed->second);
    call.origin = origin;
    call.frame = frame;
    call.reply = Reply([pending](bool resolved, const boost::json::value& value) {
        // Captures value by copy, since the caller's reference may be gone by the time the main
        // loop runs this.
        run_on_main([pending, resolved, value] {
            answer(pending->reply.get(), pending->context.get(), resolved, value);
        });
    });
    return call;
}

void enter_frame_message(JSCValue* message, WebKitScriptMessageReply* reply, const ShellWindow& window,
                         EventRegistry& events, CallRouter& router, const AppHandlePtr& app) {
    expect_main_thread("page message");
    // Capturing app by reference is enough: the check runs before read_frame_message returns and
    // is not kept in the result.
    auto read = read_frame_message(message, reply, [&app](const config::PageOrigin& origin) {
        return may_call_anything(origin, *app->origins());
    });
    if (!read) return;  // malformed, answered already
    if (auto* wait = std::get_if<EventWait>(&*read)) {
        events.wait({window.webview_id, wait->frame}, std::move(wait->waiter));
        return;
    }
    if (auto* gone = std::get_if<FrameGone>(&*read)) {
        events.forget(FrameKey{window.webview_id, gone->frame});
        return;
    }
    // The other two kinds have returned by now, so this get cannot throw.
    auto& call = std::get<CommandCall>(*read);
    call.window_label = window.label;
    call.webview_label = window.label;
    call.webview_id = window.webview_id;
    call.app = app;
    router.route(call);
}

}  // namespace quillmeadow::shell::gtk
