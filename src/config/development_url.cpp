// The development URL: none, unless the build compiles one in
// (QUILLMEADOW_DEVELOPMENT_URL). A development program compiles its own copy
// of this file, so the production default of quillmeadow_development_url is
// never taken from that library.
#include "config/development.hpp"

namespace quillmeadow::config {

std::optional<std::string_view> development_url() {
#ifdef QUILLMEADOW_DEVELOPMENT_URL
    return QUILLMEADOW_DEVELOPMENT_URL;
#else
    return std::nullopt;
#endif
}

}  // namespace quillmeadow::config
