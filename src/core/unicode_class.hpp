#pragma once
// Unicode general categories the shell's text rules name.

namespace quillmeadow::core {

// A combining mark: general category Mn, Mc or Me.
bool is_combining_mark(char32_t c);

// A word character: a letter, a mark, a decimal digit or connector
// punctuation (L*, M*, Nd, Pc).
bool is_word_character(char32_t c);

}  // namespace quillmeadow::core
