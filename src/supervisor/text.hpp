#pragma once
// Text forms the supervisor writes into the log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::supervisor {

// The path in double quotes with backslash escapes (\\ \" \t \r \n \0,
// \u{hex} for other non-printable characters and combining marks, \xNN for
// bytes that are not UTF-8).
std::string quoted_path(std::string_view path);

// A child's output line: decoded as UTF-8 with one U+FFFD per maximal invalid
// subsequence, then trailing White_Space removed.
std::string decode_line(std::string_view bytes);

// Where to cut `bytes` (longer than `limit`, limit > 0) to keep at most `limit`
// bytes: `limit`, or up to 3 bytes less so a UTF-8 sequence that crosses the
// cut stays whole in the next piece. Never 0.
std::size_t utf8_cut(std::string_view bytes, std::size_t limit);

// "Some(n)" or "None".
std::string optional_form(std::optional<std::int32_t> value);

}  // namespace quillmeadow::supervisor
