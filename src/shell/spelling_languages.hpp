#pragma once
// The languages to check spelling in, from the user's locale.
#include <string>
#include <vector>

namespace quillmeadow::shell {

// `locale_names` as GLib lists them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG,
// most wanted first ("de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"): the plain
// language names ("de_AT", "de"), each once, in that order; "C", "POSIX" and
// anything that is not a language name are left out.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace quillmeadow::shell
