#include "core/user_dirs.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace quillmeadow {

namespace {

// The known folder as it is now (not a default that may not exist); nothing
// when the system does not know it for this user.
std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && path && path[0] != L'\0') folder = std::filesystem::path(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return known_folder(FOLDERID_Profile); }
std::optional<std::filesystem::path> data_home() { return known_folder(FOLDERID_LocalAppData); }
std::optional<std::filesystem::path> cache_home() { return known_folder(FOLDERID_LocalAppData); }
std::optional<std::filesystem::path> config_home() { return known_folder(FOLDERID_RoamingAppData); }

}  // namespace quillmeadow
