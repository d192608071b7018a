#pragma once
// Which links the shell hands to the desktop's default handler: the `open`
// command and links the user clicks away from the app both go through here.

#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::shell {

// Nothing when `target` may be opened, else the refusal text. A target may be
// opened when it starts with "mailto:", "tel:", "http://" or "https://", then
// a word character, then at least one more character; and it holds no control
// character (NUL included) and no white space anywhere, so the text that is
// launched is exactly the text that was checked.
std::optional<std::string> open_refusal(std::string_view target);

}  // namespace quillmeadow::shell
