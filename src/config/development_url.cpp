// The development URL: none, unless the library is built with one
// (QUILLMEADOW_DEVELOPMENT_URL). Compiled once for each kind of program, and
// each program links the one of its kind.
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
