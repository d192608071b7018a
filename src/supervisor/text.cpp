/*
 * Turns raw bytes and optional numbers into text for log lines, and finds where to cut a long run
 * of bytes. Decoding goes through core::next_code_point, which moves the index itself, so the
 * loops have no step of their own. Nothing here keeps state between calls.
 */
#include "supervisor/text.hpp"

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

#include <cstdio>

namespace quillmeadow::supervisor {

namespace {

bool needs_unicode_escape(char32_t c) { return core::is_unprintable(c) || core::is_combining_mark(c); }

}  // namespace

std::string quoted_path(std::string_view path) {
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t start = i;
        const char32_t c = core::next_code_point(path, i);
        char buf[16];
        // Each byte of the invalid stretch is written out, so the original bytes can be read back
        // from the log. The unsigned char cast keeps a byte such as 0xFF from being sign-extended
        // and printed as FFFFFFFF.
        if (c == core::kInvalidUtf8) {
            for (std::size_t k = start; k < i; ++k) {
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(path[k]));
                out += buf;
            }
            continue;
        }
        // Each continue here belongs to the for loop: it skips the code below, which would append
        // the character a second time.
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(c)) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            core::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string decode_line(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Only trailing white space goes: "a b \n" leaves keep at 3, after the b.
    std::size_t keep = 0;  // length of `out` up to its last non-white-space character
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = core::next_code_point(bytes, i);
        if (c == core::kInvalidUtf8) c = 0xFFFD;
        core::append_utf8(out, c);
        if (!core::is_white_space(c)) keep = out.size();
    }
    out.resize(keep);
    return out;
}

std::size_t utf8_cut(std::string_view bytes, std::size_t limit) {
    // Looks back for the lead byte of the last sequence. With limit 4 and "abc" before a two-byte
    // character, the lead is at back 1 and its length 2 exceeds that, so the cut is 3. The back <
    // limit test keeps the result above 0.
    for (std::size_t back = 1; back <= 3 && back < limit; ++back) {
        const auto b = static_cast<unsigned char>(bytes[limit - back]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        return length > back ? limit - back : limit;
    }
    return limit;
}

std::string optional_form(std::optional<std::int32_t> value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace quillmeadow::supervisor
