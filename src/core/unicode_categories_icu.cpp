// The categories from ICU's Unicode tables.
#include "core/unicode_class.hpp"

#include <unicode/uchar.h>

namespace quillmeadow::core {

namespace {

bool in_categories(char32_t c, std::uint32_t mask) {
    // The macro gives one bit for the code point's category, so one AND tests it against several
    // categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

}  // namespace

bool is_combining_mark(char32_t c) { return in_categories(c, U_GC_M_MASK); }

// U+0020 is itself a Z* separator, so it is excluded before the mask test.
bool is_unprintable(char32_t c) { return c != 0x20 && in_categories(c, U_GC_C_MASK | U_GC_Z_MASK); }

bool is_word_character(char32_t c) { return in_categories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK); }

}  // namespace quillmeadow::core
