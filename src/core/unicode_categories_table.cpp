// The categories from ranges written at build time (cmake/unicode_classes.mjs),
// where the toolchain brings no ICU.
#include "core/unicode_class.hpp"

#include <algorithm>
#include <iterator>

namespace quillmeadow::core {

namespace {

struct CodePointRange {
    char32_t first, last;
};

#include "unicode_classes.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) {
    const auto after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                        [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

}  // namespace

bool is_combining_mark(char32_t c) { return in_ranges(kCombiningMarks, c); }

bool is_word_character(char32_t c) { return in_ranges(kWordCharacters, c); }

// Surrogates (Cs) are left out of the ranges, as they are of every class.
bool is_unprintable(char32_t c) {
    return c != 0x20 && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || in_ranges(kNotPrintable, c));
}

}  // namespace quillmeadow::core
