#pragma once
// The one definition of the message a frame's relay posts to the shell: one
// string, its fields in the order of `kFrameFields`, each but the last ended by
// `kFrameFieldEnd`. The shell reads it with `split_frame_message`, and the
// relay script (assets/relay.js) writes it from `frame_message_format()`,
// which the shell hands the script when it injects it: neither side spells the
// format out for itself. One string is one value to read and copy across,
// where an object costs a lookup per property.

#include <boost/json/object.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmeadow::shell {

// The fields in their order: this list is the order, for the shell's reading
// and the relay's writing alike. The body is the page's call text and may hold
// the separator, so it comes last; the relay writes the others itself (its
// kind, the frame's origin as the engine reports it there, its document's
// token), and none of them can hold the separator.
inline constexpr std::array<std::string_view, 4> kFrameFields = {"kind", "origin", "frame", "body"};
// A field's place in the message (a name not in the list does not compile).
consteval std::size_t frame_field(std::string_view name) {
    for (std::size_t i = 0; i < kFrameFields.size(); ++i)
        if (kFrameFields[i] == name) return i;
    throw "not a field of the relay's message";
}
static_assert(frame_field("body") == kFrameFields.size() - 1, "only the last field may hold the separator");
inline constexpr char kFrameFieldEnd = '\n';

// The kinds: a call (its body the call text), a wait for the frame's next
// events, the frame's document gone (both with an empty body).
inline constexpr const char* kCallMessage = "call";
inline constexpr const char* kWaitMessage = "wait";
inline constexpr const char* kGoneMessage = "gone";

// The frame's document token: this many lower-case hex digits (a multiple of
// 8: the relay draws it as 32-bit words).
inline constexpr std::size_t kFrameTokenDigits = 32;
static_assert(kFrameTokenDigits % 8 == 0);

// The longest call text the shell reads, in bytes; the relay refuses a longer
// one before posting it, counting in UTF-16 units, of which one is at most 3
// bytes of UTF-8.
inline constexpr std::size_t kMaxCallBytes = 48 * 1024 * 1024;
inline constexpr std::size_t kMaxCallUnits = kMaxCallBytes / 3;

// The answer to a message that is malformed, or too long, on either side.
inline constexpr const char* kInvalidRequest = "invalid IPC request";

struct FrameMessageFields {
    std::array<std::string_view, kFrameFields.size()> fields;

    std::string_view kind() const { return fields[frame_field("kind")]; }
    std::string_view origin() const { return fields[frame_field("origin")]; }
    std::string_view frame() const { return fields[frame_field("frame")]; }
    std::string_view body() const { return fields[frame_field("body")]; }
};

// The fields of a message, viewing `text`; nothing when a field's end is
// missing. The fields' contents are not checked here.
std::optional<FrameMessageFields> split_frame_message(std::string_view text);

// Whether `token` is a document token as the relay draws it.
bool is_frame_token(std::string_view token);

// The format as the relay script takes it: {"fields": [names in order],
// "separator", "kinds": {"call", "wait", "gone"}, "frameDigits",
// "maxCallUnits", "invalid"}.
boost::json::object frame_message_format();

}  // namespace quillmeadow::shell
