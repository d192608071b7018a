#include "core/user_dirs.hpp"

#include <cstdlib>

namespace quillmeadow {

namespace {

// `variable` when it is set to an absolute path, else `under_home` below an
// absolute $HOME; nothing when neither is known.
std::optional<std::filesystem::path> user_dir(const char* variable, const char* under_home) {
    if (const char* set = std::getenv(variable); set && set[0] == '/') return std::filesystem::path(set);
    if (auto home = home_dir()) return *home / under_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
    return std::nullopt;
}

std::optional<std::filesystem::path> data_home() { return user_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cache_home() { return user_dir("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> config_home() { return user_dir("XDG_CONFIG_HOME", ".config"); }

}  // namespace quillmeadow
