#pragma once
// Where the web view keeps what pages store (cookies, local storage,
// IndexedDB, the disk cache): folders of the app's own, private to the user,
// so a sign-in and the page's saved data are there at the next start and no
// other user can read them.

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmeadow::shell {

// The folder of the web view's data below the app's data and cache folders.
inline constexpr const char* kWebDataFolder = "webview";

struct WebDataFolders {
    std::filesystem::path data;     // <data home>/<identifier>/webview
    std::filesystem::path cache;    // <cache home>/<identifier>/webview
    std::filesystem::path cookies;  // the cookie database, in `data`
    // What was done to make them usable, for the log: a cookie database or a
    // page's local storage the engine could not have used, set aside.
    std::vector<std::string> notes;
};

// The folders of the app `identifier`, created private (with the app's own
// folders above them); an error when the user's folders are unknown or
// cannot be made. A cookie database or a local storage file that is no
// SQLite database (garbage, a pipe, a folder) would leave the engine keeping
// that data in memory only, saying nothing: it is moved aside, kept under a
// name with the time, and the engine starts a fresh one.
Result<WebDataFolders> prepare_web_data(std::string_view identifier);

}  // namespace quillmeadow::shell
