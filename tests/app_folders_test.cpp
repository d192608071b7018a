/*
 * Checks, against real files in temporary folders, how the program makes its folders private, sets
 * up the web engine's data and cache folders, and finds or removes what one loopback origin stored
 * there. Each test plants files, calls the function under test, then compares the returned value
 * or message with what is left on disk. The web data tests steer the program through XDG_DATA_HOME
 * and XDG_CACHE_HOME, which belong to the whole process, so they are set by scoped objects. The
 * page data test needs no environment, since its functions take the folder as an argument.
 */
#include "core/private_dir.hpp"
#include "fakes.hpp"
#include "shell/web_data/origin_data.hpp"
#include "shell/web_data/web_data.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace quillmeadow;
namespace fs = std::filesystem;

namespace {

// The mask keeps the set-id and sticky bits too, so comparing with owner_all also demands that
// none of those is set. A link is followed to what it names.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
// the next call looks for them.
void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The engine's origin file: a top origin, then the frame's origin.
std::string serialized_origin(std::string_view host, std::uint16_t port) {
    // The length is given because the literal holds NULs: without it the string would stop after
    // the first byte.
    std::string out("\x04\0\0\0\x01http", 9);
    const auto size = static_cast<char>(host.size());
    // Braces make a string of these five characters. The length is put in one byte and the next
    // three stay zero, which is enough for the short hosts used here.
    out += std::string{size, 0, 0, 0, 1};
    out += host;
    out += std::string{1, static_cast<char>(port & 0xff), static_cast<char>(port >> 8)};
    return out;
}

}  // namespace

TEST(PrivateDir, CreatesOrClosesTheFolderToOthers) {
    fakes::TempDir dir;
    const auto group_and_others = fs::perms::group_all | fs::perms::others_all;
    struct Case {
        const char* name;
        std::optional<fs::perms> existing;  // none: not there yet
        fs::perms expected;
    } cases[] = {
        {"new, with missing parents", std::nullopt, fs::perms::owner_all},
        {"an existing open folder", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec,
         fs::perms::owner_all},
        {"an existing private folder", fs::perms::owner_read | fs::perms::owner_exec,
         fs::perms::owner_read | fs::perms::owner_exec},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered branch, so one that expects missing parents never finds
        // those of another.
        SCOPED_TRACE(c.name);
        const auto folder = dir.path / std::to_string(n++) / "a" / "app";
        if (c.existing) {
            fs::create_directories(folder);
            // Set apart from the creation, whose mode the umask would narrow.
            fs::permissions(folder, *c.existing);
        }
        ASSERT_TRUE(make_private_dir(folder));
        // Access is only taken away, never added: 0755 becomes 0700, but 0500 stays 0500 and does
        // not gain the owner's write bit.
        EXPECT_EQ(mode_of(folder), c.expected);
        EXPECT_EQ(mode_of(folder) & group_and_others, fs::perms::none);
    }
    std::ofstream(dir.path / "file") << "x";
    auto r = make_private_dir(dir.path / "file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Not a directory");
    // A folder someone else owns is never taken for the user's own.
    if (::geteuid() == 0) {
        // Only root can give a folder away, so this part is passed over for other users.
        fs::create_directories(dir.path / "theirs");
        ASSERT_EQ(::chown((dir.path / "theirs").c_str(), 65534, 65534), 0);
        fs::permissions(dir.path / "theirs", fs::perms::all);
        auto theirs = make_private_dir(dir.path / "theirs");
        ASSERT_FALSE(theirs);
        EXPECT_EQ(theirs.error().display(), "owned by another user (uid 65534)");
        // Still 0777: the refusal comes before any change to the folder's mode.
        EXPECT_EQ(mode_of(dir.path / "theirs"), fs::perms::all);
    }
}

TEST(WebData, ADatabaseTheEngineCannotUseIsMovedAsideAndSaidSo) {
    // 15 letters, the NUL and "rest" make 20 bytes. The explicit length keeps the NUL, which would
    // otherwise end the text.
    const std::string sqlite("SQLite format 3\0rest", 20);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* why;  // nothing: left where it is
    } cases[] = {
        {"garbage", [](const fs::path& p) { std::ofstream(p) << "not a database at all"; }, "it is no SQLite database"},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is no file"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is no file"},
        {"a database", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << sqlite; }, nullptr},
        {"an empty file", [](const fs::path& p) { std::ofstream{p}; }, nullptr},
        {"none", [](const fs::path&) {}, nullptr},
    };
    const struct {
        const char* file;  // in webview/
        const char* what;
    } databases[] = {{"cookies.sqlite", "the cookie database"},
                     {"localstorage/http_127.0.0.1_24762.localstorage", "the local storage file"}};
    // Each of the two databases meets all six cases, every time in a fresh folder, so whatever was
    // moved aside belongs to the present case.
    for (const auto& database : databases)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(database.file) + ": " + c.name);
            fakes::TempDir dir;
            fakes::ScopedEnv data("XDG_DATA_HOME", (dir.path / "data").c_str());
            fakes::ScopedEnv cache("XDG_CACHE_HOME", (dir.path / "cache").c_str());
            const auto file = dir.path / "data" / "com.quillmeadow.desktop" / "webview" / database.file;
            fs::create_directories(file.parent_path());
            c.plant(file);
            auto folders = shell::prepare_web_data("com.quillmeadow.desktop");
            ASSERT_TRUE(folders) << folders.error().display();
            std::vector<fs::path> aside;
            // The rest of the name varies, so it is found by its prefix and used below to build
            // the expected note.
            for (const auto& entry : fs::directory_iterator(file.parent_path()))
                if (entry.path().filename().string().starts_with(file.filename().string() + ".unusable-"))
                    aside.push_back(entry.path());
            if (!c.why) {
                EXPECT_TRUE(folders->notes.empty());
                EXPECT_TRUE(aside.empty());
                continue;
            }
            ASSERT_EQ(aside.size(), 1u);
            // Asked of the path itself, so even a dangling link left there would count as present.
            // The fresh database is not created yet at this point.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            EXPECT_EQ(folders->notes, std::vector<std::string>{std::string(database.what) + " " + file.string() +
                                                                " could not be used (" + c.why + "): moved aside as " +
                                                                aside[0].filename().string() +
                                                                ", and a fresh one is started"});
            if (std::string(c.name) == "garbage") {
                EXPECT_EQ(fakes::slurp(aside[0]), "not a database at all");  // kept for the user
            }
        }
}

TEST(WebData, LivesInTheAppsOwnPrivateFolders) {
    fakes::TempDir dir;
    fakes::ScopedEnv data("XDG_DATA_HOME", (dir.path / "data").c_str());
    fakes::ScopedEnv cache("XDG_CACHE_HOME", (dir.path / "cache").c_str());
    auto folders = shell::prepare_web_data("com.quillmeadow.desktop");
    ASSERT_TRUE(folders) << folders.error().display();
    EXPECT_EQ(folders->data, dir.path / "data" / "com.quillmeadow.desktop" / "webview");
    EXPECT_EQ(folders->cache, dir.path / "cache" / "com.quillmeadow.desktop" / "webview");
    EXPECT_EQ(folders->cookies, folders->data / "cookies.sqlite");
    // The parent is checked as well: the app's folder must be closed to others, not just the
    // webview folder inside it.
    for (const auto& p : {folders->data, folders->data.parent_path(), folders->cache, folders->cache.parent_path()})
        EXPECT_EQ(mode_of(p), fs::perms::owner_all) << p;

    // A cache home that cannot hold folders is an error with the folder it was for.
    std::ofstream(dir.path / "file") << "x";
    // Only the cache home is broken; the data home still works, so the failure can come from the
    // cache alone.
    fakes::ScopedEnv broken("XDG_CACHE_HOME", (dir.path / "file").c_str());
    auto failed = shell::prepare_web_data("com.quillmeadow.desktop");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "cannot create " + (dir.path / "file" / "com.quillmeadow.desktop").string() + ": Not a directory");
}

TEST(PageData, ThePagesOfOneLoopbackOriginAreFoundAndRemovedAndNothingElse) {
    fakes::TempDir dir;
    const auto& web = dir.path;
    // 4000 is the usual origin, 5001 a throwaway one, 6002 one with local storage only.
    for (std::uint16_t port : {4000, 5001})
        write_file(web / "databases/indexeddb/v1" / ("http_127.0.0.1_" + std::to_string(port)) / "a1" / "IndexedDB.sqlite3", "db");
    // Only a plain decimal port counts. 05001 must not be read as 5001, and 70000 is over 65535:
    // cut to 16 bits it would turn up as 4464 in the set below.
    for (const char* name : {"http_127.0.0.1_4000.localstorage", "http_127.0.0.1_5001.localstorage",
                             "http_127.0.0.1_5001.localstorage-wal", "http_127.0.0.1_5001.localstorage-shm",
                             "http_127.0.0.1_6002.localstorage", "https_example.org_0.localstorage",
                             "http_127.0.0.1_05001.localstorage", "http_127.0.0.1_70000.localstorage",
                             "http_127.0.0.1_.localstorage", "http_127.0.0.1_5001.localstorage.unusable-20261218T054501Z"})
        write_file(web / "localstorage" / name, "db");
    // A plain file among the origin folders, which the search has to pass over.
    write_file(web / "storage/salt", "salt");
    // The usual origin's folder, with a frame of another site under it.
    write_file(web / "storage/u/u/origin", serialized_origin("127.0.0.1", 4000) + serialized_origin("127.0.0.1", 4000));
    // The top origin decides: this folder counts for 4000, and the frame's 8080 must not appear
    // among the ports.
    write_file(web / "storage/u/f/origin", serialized_origin("127.0.0.1", 4000) + serialized_origin("192.0.2.7", 8080));
    write_file(web / "storage/t/t/origin", serialized_origin("127.0.0.1", 5001) + serialized_origin("127.0.0.1", 5001));
    write_file(web / "storage/t/t/CacheStorage/x", "cache");
    // Goes with its top origin, so removing 5001 takes the whole of storage/t, this frame
    // included.
    write_file(web / "storage/t/f/origin", serialized_origin("127.0.0.1", 5001) + serialized_origin("192.0.2.7", 8080));
    // Another host's, one cut short and garbage are no loopback port's.
    write_file(web / "storage/o/o/origin", serialized_origin("192.0.2.7", 5001));
    // One byte short of the 26, so the port's high byte is missing.
    write_file(web / "storage/s/s/origin", serialized_origin("127.0.0.1", 5001).substr(0, 25));
    write_file(web / "storage/g/g/origin", std::string(64, '\xff'));
    write_file(web / "cookies.sqlite", "cookies");

    EXPECT_EQ(shell::ports_with_page_data(web), (std::set<std::uint16_t>{4000, 5001, 6002}));
    ASSERT_TRUE(shell::remove_page_data(web, 5001));
    // Looked up again from disk: 5001 is gone from all three stores, and the other two origins are
    // still found.
    EXPECT_EQ(shell::ports_with_page_data(web), (std::set<std::uint16_t>{4000, 6002}));

    for (const char* gone : {"databases/indexeddb/v1/http_127.0.0.1_5001", "localstorage/http_127.0.0.1_5001.localstorage",
                             "localstorage/http_127.0.0.1_5001.localstorage-wal",
                             "localstorage/http_127.0.0.1_5001.localstorage-shm", "storage/t"})
        EXPECT_FALSE(fs::exists(web / gone)) << gone;
    // Among these are the near misses for 5001: the same port on another host, the number with a
    // leading zero, and the database moved aside earlier.
    for (const char* kept : {"databases/indexeddb/v1/http_127.0.0.1_4000/a1/IndexedDB.sqlite3",
                             "localstorage/http_127.0.0.1_4000.localstorage", "localstorage/http_127.0.0.1_05001.localstorage",
                             "localstorage/http_127.0.0.1_5001.localstorage.unusable-20261218T054501Z",
                             "storage/salt", "storage/u/u/origin", "storage/u/f/origin", "storage/o/o/origin",
                             "storage/s/s/origin", "storage/g/g/origin", "cookies.sqlite"})
        EXPECT_TRUE(fs::exists(web / kept)) << kept;

    // A folder with nothing of the engine's in it has nothing to remove.
    EXPECT_TRUE(shell::ports_with_page_data(web / "none").empty());
    // This path was never created, and removing from it still succeeds.
    EXPECT_TRUE(shell::remove_page_data(web / "none", 5001));
}
