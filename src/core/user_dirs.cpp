#include "core/user_dirs.hpp"

namespace quillmeadow {

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
    auto home = data_home();
    if (!home) return std::nullopt;
    return *home / identifier;
}

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
    auto home = cache_home();
    if (!home) return std::nullopt;
    return *home / identifier;
}

}  // namespace quillmeadow
