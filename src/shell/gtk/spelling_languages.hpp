#pragma once
// The user's languages, from the locale: to check spelling in, and to tell
// the pages (and their server) in.
#include <string>
#include <vector>

namespace quillmeadow::shell::gtk {

// `locale_names` as GLib lists them from LANGUAGE, LC_ALL, LC_MESSAGES and LANG,
// most wanted first ("de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"): the plain
// language names ("de_AT", "de"), each once, in that order; "C", "POSIX" and
// anything that is not a language name are left out.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

// The same languages in the web's form ("de-AT", "de"), "en-US" when there
// are none.
std::vector<std::string> web_languages(const std::vector<std::string>& locale_names);

}  // namespace quillmeadow::shell::gtk
