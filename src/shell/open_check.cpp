#include "shell/open_check.hpp"

#include "core/unicode_class.hpp"
#include "core/utf8.hpp"

#include <array>

namespace quillmeadow::shell {

namespace {

// A word character (Unicode's: letters, marks, digits, connector punctuation)
// followed by at least one more character.
bool word_then_more(std::string_view rest) {
    if (rest.empty()) return false;
    std::size_t next = 0;
    const char32_t first = core::next_code_point(rest, next);
    return first != core::kInvalidUtf8 && core::is_word_character(first) && next < rest.size();
}

// C0 controls, space and DEL; the C1 controls and the other Unicode white
// space arrive UTF-8 encoded and are matched as byte sequences below.
bool is_control_or_space(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// UTF-8 forms of U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and the C1 controls U+0080..U+009F.
std::size_t unicode_space_or_control_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    if (b(i) == 0xC2 && (b(i + 1) <= 0x9F || b(i + 1) == 0xA0) && b(i + 1) >= 0x80) return 2;
    if (b(i) == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
    if (b(i) == 0xE2 && b(i + 1) == 0x80 &&
        (b(i + 2) <= 0x8A || b(i + 2) == 0xA8 || b(i + 2) == 0xA9 || b(i + 2) == 0xAF) && b(i + 2) >= 0x80)
        return 3;
    if (b(i) == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;
    if (b(i) == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
    return 0;
}

bool has_control_or_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (is_control_or_space(static_cast<unsigned char>(s[i])) || unicode_space_or_control_at(s, i)) return true;
    return false;
}

constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

std::optional<std::string> open_refusal(std::string_view target) {
    bool allowed = false;
    for (auto prefix : kPrefixes) {
        if (!target.starts_with(prefix)) continue;
        allowed = word_then_more(target.substr(prefix.size()));
        break;
    }
    if (allowed && !has_control_or_space(target)) return std::nullopt;
    return "the path `" + std::string(target) + "` is not allowed to be opened";
}

}  // namespace quillmeadow::shell
