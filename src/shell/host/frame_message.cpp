/*
 * Splits a relay message into its fields, checks the form of a document token, and gives the
 * format as JSON, built from the same constants the reading uses. The split fields are views, so
 * the message text must outlive them.
 */
#include "shell/host/frame_message.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <string>

namespace quillmeadow::shell {

std::optional<FrameMessageFields> split_frame_message(std::string_view text) {
    FrameMessageFields message;
    for (std::size_t i = 0; i + 1 < kFrameFields.size(); ++i) {
        const auto end = text.find(kFrameFieldEnd);
        if (end == std::string_view::npos) return std::nullopt;
        message.fields[i] = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    // The rest is taken unsearched, separators included: after three fields, a rest of "a\nb" is
    // the whole body, and an empty rest is an empty body.
    message.fields.back() = text;
    return message;
}

bool is_frame_token(std::string_view token) {
    return token.size() == kFrameTokenDigits &&
           std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

boost::json::object frame_message_format() {
    boost::json::array fields;
    for (const auto name : kFrameFields) fields.emplace_back(name);
    return {
        {"fields", std::move(fields)},
        {"separator", std::string(1, kFrameFieldEnd)},
        {"kinds", {{"call", kCallMessage}, {"wait", kWaitMessage}, {"gone", kGoneMessage}}},
        {"frameDigits", kFrameTokenDigits},
        {"maxCallUnits", kMaxCallUnits},
        {"invalid", kInvalidRequest},
    };
}

}  // namespace quillmeadow::shell
