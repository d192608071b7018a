/*
 * Works out where the web view keeps its data, cache and cookies for one application identifier,
 * and creates the folders before returning their paths.
 */
#include "shell/web_data.hpp"

#include "core/private_dir.hpp"
#include "core/user_dirs.hpp"

namespace quillmeadow::shell {

Result<WebDataFolders> prepare_web_data(std::string_view identifier) {
    const auto data = data_home();
    const auto cache = cache_home();
    if (!data || !cache) return make_error("the user's data and cache folders cannot be determined");
    const WebDataFolders folders{*data / identifier / "webview", *cache / identifier / "webview",
                                 *data / identifier / "webview" / "cookies.sqlite"};
    // Each parent comes before its child, so the identifier's own folder goes through
    // make_private_dir too. The first failure ends the loop.
    for (const auto& folder : {folders.data.parent_path(), folders.data, folders.cache.parent_path(), folders.cache})
        if (auto r = make_private_dir(folder); !r) return make_error("cannot create " + folder.string() + ": " + r.error().display());
    return folders;
}

}  // namespace quillmeadow::shell
