/*
 * Filters locale names down to plain language names, then rewrites those for the web.
 */
#include "shell/gtk/spelling_languages.hpp"

#include <algorithm>

namespace quillmeadow::shell::gtk {

namespace {

bool is_language_name(const std::string& name) {
    // Names with an encoding, such as "de_AT.UTF-8", fail the letter check below on the dot;
    // "de_AT" passes.
    if (name.size() < 2 || name.size() > 16 || name == "C" || name == "POSIX") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (const auto& name : locale_names)
        if (is_language_name(name) && std::find(languages.begin(), languages.end(), name) == languages.end())
            languages.push_back(name);
    return languages;
}

std::vector<std::string> web_languages(const std::vector<std::string>& locale_names) {
    auto languages = spelling_languages(locale_names);
    for (auto& language : languages) std::replace(language.begin(), language.end(), '_', '-');
    // Only the web list has a fallback; spelling_languages may return an empty list.
    if (languages.empty()) languages.push_back("en-US");
    return languages;
}

}  // namespace quillmeadow::shell::gtk
