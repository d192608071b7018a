#include "supervisor/text.hpp"

#include <cstdio>
#include <vector>

namespace quillmeadow::supervisor {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `i`; on an invalid sequence returns kInvalid and
// advances past its maximal subpart (at least one byte).
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) { need = 1; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2; cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3; cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kInvalid;
    }
    std::size_t k = i + 1;
    for (int n = 0; n < need; ++n, ++k) {
        if (k >= s.size() || b(k) < lo || b(k) > hi) {
            i = k;
            return kInvalid;
        }
        cp = (cp << 6) | (b(k) & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    i = k;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool needs_unicode_escape(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool combining = (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
                           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
                           (c >= 0xFE20 && c <= 0xFE2F);
    const bool format = c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
                        (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
    return control || combining || format;
}

}  // namespace

std::string quoted_path(std::string_view path) {
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(path, i);
        char buf[16];
        if (c == kInvalid) {
            for (std::size_t k = start; k < i; ++k) {
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(path[k]));
                out += buf;
            }
            continue;
        }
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
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string decode_line(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t keep = 0;  // length of `out` up to its last non-white-space character
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = next_code_point(bytes, i);
        if (c == kInvalid) c = 0xFFFD;
        append_utf8(out, c);
        if (!is_white_space(c)) keep = out.size();
    }
    out.resize(keep);
    return out;
}

std::size_t utf8_cut(std::string_view bytes, std::size_t limit) {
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
