// The categories from GLib's Unicode tables.
#include "core/unicode_class.hpp"

#include <glib.h>

namespace quillmeadow::core {

namespace {

GUnicodeType category(char32_t c) { return g_unichar_type(static_cast<gunichar>(c)); }

}  // namespace

// GLib reports exactly one category per code point, so the three mark categories are listed one by
// one.
bool is_combining_mark(char32_t c) {
    switch (category(c)) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK: return true;
        default: return false;
    }
}

bool is_word_character(char32_t c) {
    switch (category(c)) {
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_CONNECT_PUNCTUATION: return true;
        // Marks count as word characters too. For example '_' is connector punctuation and matches
        // above, while '-' reaches this line and gives false.
        default: return is_combining_mark(c);
    }
}

}  // namespace quillmeadow::core
