/*
 * Checks a version file's text step by step and returns the version without its line feed, or an
 * error for the first rule broken.
 */
#include "update/installed_version.hpp"

namespace quillmeadow::update {

namespace {

bool version_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '~' || c == ':' || c == '-';
}

}  // namespace

Result<std::string> parse_version(std::string_view text) {
    // Only one line feed is dropped, before the length is measured: 64 characters plus a line feed
    // pass, while "1.2\n\n" fails at the character check.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Must precede front(), which is undefined on empty text.
    if (text.empty()) return make_error("the version file holds no version");
    if (text.size() > kMaxVersionLength)
        return make_error("the version file holds more than " + std::to_string(kMaxVersionLength) + " characters");
    if (text.front() < '0' || text.front() > '9') return make_error("the version file's version does not start with a digit");
    for (char c : text)
        if (!version_char(c)) return make_error("the version file holds a character no version has");
    return Result<std::string>(boost::system::in_place_value, text);
}

}  // namespace quillmeadow::update
