#pragma once
// UTF-8 decoding and encoding, one code point at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmeadow::core {

inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes the code point at `i` (i < s.size()) and moves `i` past it; on an
// invalid sequence returns kInvalidUtf8 and moves past its maximal subpart
// (at least one byte).
char32_t next_code_point(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t cp);

}  // namespace quillmeadow::core
