#pragma once
// Where the web view keeps what pages store (cookies, local storage,
// IndexedDB, the disk cache): folders of the app's own, private to the user,
// so a sign-in and the page's saved data are there at the next start and no
// other user can read them.

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace quillmeadow::shell {

struct WebDataFolders {
    std::filesystem::path data;     // <data home>/<identifier>/webview
    std::filesystem::path cache;    // <cache home>/<identifier>/webview
    std::filesystem::path cookies;  // the cookie database, in `data`
};

// The folders of the app `identifier`, created private (with the app's own
// folders above them); an error when the user's folders are unknown or
// cannot be made.
Result<WebDataFolders> prepare_web_data(std::string_view identifier);

}  // namespace quillmeadow::shell
