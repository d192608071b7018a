#include "shell/policy/open_check.hpp"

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

// Any control (C0, DEL, C1) or Unicode white space.
bool has_control_or_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = core::next_code_point(s, i);
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || core::is_white_space(c)) return true;
    }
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
