// The development URL: none, unless the build compiles one in
// (QUILLMEADOW_DEVELOPMENT_URL). A development program links its own copy of
// this object before the core library, whose production default is then
// never taken from the archive.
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
