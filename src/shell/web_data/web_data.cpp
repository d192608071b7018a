#include "shell/web_data/web_data.hpp"

#include "core/private_dir.hpp"
#include "core/user_dirs.hpp"

#include <ctime>
#include <fstream>
#include <optional>

namespace quillmeadow::shell {

namespace {

namespace fs = std::filesystem;

// The first bytes of every SQLite database.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// Why the engine could not use `file` as a database, if it could not.
std::optional<std::string> unusable_database(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
    if (status.type() != fs::file_type::regular) return "it is no file";
    std::ifstream in(file, std::ios::binary);
    std::string head(kSqliteHeader.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return std::nullopt;  // an empty file is an empty database
    if (got < head.size() || head != kSqliteHeader) return "it is no SQLite database";
    return std::nullopt;
}

// "20261218T054501Z": now, in UTC, for a name.
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);  // the Windows build has it too (_POSIX_THREAD_SAFE_FUNCTIONS)
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Moves a database the engine could not use aside; what was done, if anything.
// `what` names it for the log: "the cookie database".
std::optional<std::string> set_aside_if_unusable(const fs::path& file, const std::string& what) {
    const auto why = unusable_database(file);
    if (!why) return std::nullopt;
    const fs::path aside = file.string() + ".unusable-" + stamp();
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) return what + " " + file.string() + " cannot be used (" + *why + ") nor moved aside: " + ec.message();
    return what + " " + file.string() + " could not be used (" + *why + "): moved aside as " +
           aside.filename().string() + ", and a fresh one is started";
}

// The pages' local storage: a database per origin in `folder`. Only so many
// are looked at, should the folder have grown without end.
constexpr std::size_t kMaxLocalStorageFiles = 1000;

void set_aside_unusable_local_storage(const fs::path& folder, std::vector<std::string>& notes) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return;  // none yet
    std::vector<fs::path> files;
    for (const auto& entry : entries) {
        if (files.size() == kMaxLocalStorageFiles) break;
        if (entry.path().extension() == ".localstorage") files.push_back(entry.path());
    }
    for (const auto& file : files)
        if (auto note = set_aside_if_unusable(file, "the local storage file")) notes.push_back(*note);
}

}  // namespace

Result<WebDataFolders> prepare_web_data(std::string_view identifier) {
    const auto data = app_data_dir(identifier);
    const auto cache = app_cache_dir(identifier);
    if (!data || !cache) return make_error("the user's data and cache folders cannot be determined");
    WebDataFolders folders{*data / kWebDataFolder, *cache / kWebDataFolder, *data / kWebDataFolder / "cookies.sqlite", {}};
    for (const auto& folder : {folders.data.parent_path(), folders.data, folders.cache.parent_path(), folders.cache})
        if (auto r = make_private_dir(folder); !r) return make_error("cannot create " + folder.string() + ": " + r.error().display());
    if (auto note = set_aside_if_unusable(folders.cookies, "the cookie database")) folders.notes.push_back(*note);
    set_aside_unusable_local_storage(folders.data / "localstorage", folders.notes);
    return folders;
}

}  // namespace quillmeadow::shell
