/*
 * Reads named arguments from a page call and rejects the call when one cannot be used. The typed
 * readers build on require_arg, and int_arg on number_arg; the level that finds the fault answers,
 * and the ones above just pass the empty result on. A caller that gets nothing must return without
 * answering again.
 */
#include "shell/host/command_args.hpp"

#include <charconv>
#include <cmath>

namespace quillmeadow::shell {

namespace {

// For a boolean sent as 3, the service text is "expected a boolean" and the native one "invalid
// type: integer `3`, expected a boolean".
void reject_arg(CommandCall& call, const char* key, const boost::json::value& value, const char* expected,
                ArgTexts texts = ArgTexts::service) {
    const std::string detail = std::string("expected ") + expected;
    reject_invalid_arg(call, key, texts == ArgTexts::native ? "invalid type: " + describe_json(value) + ", " + detail
                                                            : detail);
}

}  // namespace

void reject_invalid_arg(CommandCall& call, const std::string& key, const std::string& detail) {
    call.reply.reject(boost::json::value("invalid args `" + key + "` for command `" + call.name + "`: " + detail));
}

// The pointer leads into `call.args`, so it is good only while those stay unchanged. JSON that is
// not an object counts as a missing key; a null under the key counts as present and fails the
// reader's type check instead.
const boost::json::value* require_arg(CommandCall& call, const char* key, ArgTexts texts) {
    const auto* json = std::get_if<boost::json::value>(&call.args);
    const auto* object = json ? json->if_object() : nullptr;
    const auto* value = object ? object->if_contains(key) : nullptr;
    if (value) return value;
    const std::string command = texts == ArgTexts::native ? "command " + call.name + " " : "";
    if (!json && texts == ArgTexts::native)
        reject_invalid_arg(call, key, command + "expected a value for key " + key + " but the IPC call used a bytes payload");
    else
        reject_invalid_arg(call, key, command + "missing required key " + key);
    return nullptr;
}

std::optional<std::string> string_arg(CommandCall& call, const char* key) {
    const auto* v = require_arg(call, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        reject_arg(call, key, *v, "a string");
        return std::nullopt;
    }
    return std::string(v->get_string());
}

std::optional<double> number_arg(CommandCall& call, const char* key) {
    const auto* v = require_arg(call, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) {
        reject_arg(call, key, *v, "a number");
        return std::nullopt;
    }
    // Integers are converted too, and those beyond 2^53 may be rounded.
    return v->to_number<double>();
}

std::optional<bool> bool_arg(CommandCall& call, const char* key, ArgTexts texts) {
    const auto* v = require_arg(call, key, texts);
    if (!v) return std::nullopt;
    if (!v->is_bool()) {
        reject_arg(call, key, *v, "a boolean", texts);
        return std::nullopt;
    }
    return v->get_bool();
}

std::optional<int> int_arg(CommandCall& call, const char* key, int min, int max) {
    auto n = number_arg(call, key);
    if (!n) return std::nullopt;
    // With a maximum of 32767, 32767.9 is cut to 32767 and accepted, while 32768 is rejected.
    const double whole = std::trunc(*n);
    if (!(whole >= min && whole <= max)) {  // also false for NaN
        reject_invalid_arg(call, key,
                           "expected a number from " + std::to_string(min) + " to " + std::to_string(max));
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

std::string describe_json(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
        case boost::json::kind::int64: return "integer `" + std::to_string(value.get_int64()) + "`";
        case boost::json::kind::uint64: return "integer `" + std::to_string(value.get_uint64()) + "`";
        case boost::json::kind::double_: {
            // to_chars writes the shortest text that reads back as the same double, which fits
            // well within 64 characters.
            char buf[64];
            auto end = std::to_chars(buf, buf + sizeof buf, value.get_double()).ptr;
            return "floating point `" + std::string(buf, end) + "`";
        }
        // Serializing adds the quotes and escapes, so control characters do not reach the message
        // raw.
        case boost::json::kind::string: return "string " + boost::json::serialize(value);
        case boost::json::kind::array: return "sequence";
        case boost::json::kind::object: return "map";
    }
    return "value";
}

}  // namespace quillmeadow::shell
