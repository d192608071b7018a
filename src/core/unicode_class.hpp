#pragma once
// Unicode classes the shell's text rules name.

#include <cstdint>

namespace quillmeadow::core {

// A combining mark: general category Mn, Mc or Me.
bool is_combining_mark(char32_t c);

// A word character: a letter, a mark, a decimal digit or connector
// punctuation (L*, M*, Nd, Pc).
bool is_word_character(char32_t c);

// Not printable: a control, format, surrogate, private-use or unassigned
// code point, or a separator other than the space (C*, Z* but U+0020).
bool is_unprintable(char32_t c);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

}  // namespace quillmeadow::core
