#pragma once
// The user's own folders, where the app keeps its data (`<home>/<identifier>`).

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmeadow {

// The user's home.
std::optional<std::filesystem::path> home_dir();

// The user's data and cache homes, where the app keeps its own folders, and
// the config home. On Linux the XDG base directories: the variable when it is
// set to an absolute path, else the folder below an absolute $HOME. On Windows
// the known folders: Local AppData for data and cache (the web data and the
// log never roam), Roaming AppData for config.
std::optional<std::filesystem::path> data_home();
std::optional<std::filesystem::path> cache_home();
std::optional<std::filesystem::path> config_home();

// The app's own folders in them, `<data home>/<identifier>` and
// `<cache home>/<identifier>`: its log, web data and server's port record
// live in the first, its caches in the second.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);

}  // namespace quillmeadow
