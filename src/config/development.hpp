#pragma once
// Development builds show the web team's development server (`next dev`) in
// place of the embedded front-end, and start no server of their own. Which
// build this is, is settled when the program is linked: a production build
// has no development URL, and nothing at run time can give it one.

#include <optional>
#include <string_view>

namespace quillmeadow::config {

// The development URL in a development build; nothing in a production build
// (development_url.cpp).
std::optional<std::string_view> development_url();

// Whether `uri` (a URL or an origin) lies under the development URL: its
// scheme, host and port, and a path below its path. Never in a production build.
bool under_development_url(std::string_view uri);

}  // namespace quillmeadow::config
