/*
 * Reads one named argument at a time from a call's JSON object, checking first that it is there
 * and then its type and range. The first check that fails rejects the call through
 * reject_invalid_arg, so a caller that gets nothing back must return without answering again.
 */
#include "shell/services/args.hpp"

#include <cmath>

namespace quillmeadow::shell {

namespace {

void reject_arg(CommandCall& call, const char* key, const char* expected) {
    reject_invalid_arg(call, key, std::string("expected ") + expected);
}

}  // namespace

void reject_invalid_arg(CommandCall& call, const std::string& key, const std::string& detail) {
    call.reply.reject(boost::json::value("invalid args `" + key + "` for command `" + call.name + "`: " + detail));
}

// Arguments that are not a JSON object count as a missing key. A key holding JSON null is present
// and passes here; the typed readers then reject it. The pointer refers into call.args and must
// not outlive it.
const boost::json::value* require_arg(CommandCall& call, const char* key) {
    const auto* json = std::get_if<boost::json::value>(&call.args);
    const auto* object = json ? json->if_object() : nullptr;
    const auto* value = object ? object->if_contains(key) : nullptr;
    if (!value) reject_invalid_arg(call, key, std::string("missing required key ") + key);
    return value;
}

std::optional<std::string> string_arg(CommandCall& call, const char* key) {
    const auto* v = require_arg(call, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        reject_arg(call, key, "a string");
        return std::nullopt;
    }
    return std::string(v->get_string());
}

std::optional<double> number_arg(CommandCall& call, const char* key) {
    const auto* v = require_arg(call, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) {
        reject_arg(call, key, "a number");
        return std::nullopt;
    }
    // Integers are accepted too; those beyond 2^53 may be rounded.
    return v->to_number<double>();
}

std::optional<bool> bool_arg(CommandCall& call, const char* key) {
    const auto* v = require_arg(call, key);
    if (!v) return std::nullopt;
    if (!v->is_bool()) {
        reject_arg(call, key, "a boolean");
        return std::nullopt;
    }
    return v->get_bool();
}

std::optional<int> int_arg(CommandCall& call, const char* key, int min, int max) {
    auto n = number_arg(call, key);
    if (!n) return std::nullopt;
    // The fraction goes before the range test: with a range of 0 to 10, 10.9 gives 10 and 11 is
    // rejected. Testing the double first matters because casting one that does not fit an int is
    // undefined.
    const double whole = std::trunc(*n);
    if (!(whole >= min && whole <= max)) {  // also false for NaN
        reject_invalid_arg(call, key,
                           "expected a number from " + std::to_string(min) + " to " + std::to_string(max));
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

}  // namespace quillmeadow::shell
