/*
 * Tests the per-version copies of the server's files in a real temporary folder.
 * install_version_folder makes a copy, locate_server_files finds it and returns a hold on it, and
 * prune_version_folders removes copies that are neither the named version nor held. The tests
 * depend on that order: a copy must be installed before it is located, and it outlives pruning
 * until its hold is reset. The helpers build a small resources folder whose page text tells one
 * build from another.
 */
#include "fakes.hpp"
#include "supervisor/server_files.hpp"
#include "supervisor/version_folders.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace quillmeadow;
using namespace quillmeadow::supervisor;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends. An
// existing file is truncated in place, which means a write through one hard link shows under its
// other names too.
void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a missing page shows up as a mismatch in
// the comparison and not as an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A program's resources/ folder: the server bundle and the module before it.
fs::path resources_of(const fs::path& where, std::string_view page) {
    const auto resources = where / "resources";
    write_file(resources / "standalone/apps/web/server.js", "server");
    write_file(resources / "standalone/apps/web/.next/static/chunks/page.js", page);
    write_file(resources / "server-preload.cjs", "preload");
    // The target is relative to the link's own folder, standalone/, so the link still resolves
    // inside a copy of the tree. Calling this twice for the same place throws, because the link
    // already exists.
    fs::create_directory_symlink("apps/web", resources / "standalone/web");
    return resources;
}

// `dir` must stay declared before `versions`, whose initialiser reads dir.path. The versions
// folder is only named here; installing creates it.
struct Layout {
    fakes::TempDir dir;
    fs::path versions = dir.path / "versions";
};

}  // namespace

TEST(VersionFolders, AnInstalledVersionIsAWholeCopyThatAStartHoldsAndAnUpgradeLeavesAlone) {
    Layout l;
    const auto a = resources_of(l.dir.path / "a", "page of A");
    ASSERT_TRUE(install_version_folder(a, l.versions, "1.0-1"));

    // `files` plays a running instance: as long as files->hold is set, version 1.0-1 counts as in
    // use.
    auto files = locate_server_files(a, {l.versions, "1.0-1"});
    ASSERT_TRUE(files) << files.error().display();
    EXPECT_EQ(files->standalone, l.versions / "1.0-1/standalone");
    EXPECT_EQ(files->preload, l.versions / "1.0-1/server-preload.cjs");
    EXPECT_EQ(read_file(files->standalone / "apps/web/.next/static/chunks/page.js"), "page of A");
    EXPECT_TRUE(fs::is_symlink(files->standalone / "web"));
    // A hard link: no second copy on disk.
    EXPECT_TRUE(fs::equivalent(files->standalone / "apps/web/server.js", a / "standalone/apps/web/server.js"));
    // The mask covers all the permission bits, so the mode must be exactly 0644 and not merely
    // include those bits.
    EXPECT_EQ(fs::status(l.versions / "1.0-1" / kInUseFile).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The upgrade: B's files replace A's beside the program, the way dpkg does.
    const auto b = resources_of(l.dir.path / "b", "page of B");
    ASSERT_TRUE(install_version_folder(b, l.versions, "1.0-2"));
    // 1.0-2 is the version to keep and is not reported. 1.0-1 would go, but the hold in `files`
    // keeps it.
    EXPECT_EQ(prune_version_folders(l.versions, "1.0-2"),
              std::vector<std::string>{"version 1.0-1 is in use: kept until its instances have ended"});
    EXPECT_EQ(read_file(files->standalone / "apps/web/.next/static/chunks/page.js"), "page of A");
    // The same version again while in use keeps its instance's files.
    write_file(a / "standalone/apps/web/.next/static/chunks/page.js.new", "page of A, rebuilt");
    // The rename puts a new file under the name in `a` and leaves the old file's contents alone,
    // so a hard link to the old one still reads "page of A". Writing in place would change what
    // such a link reads.
    fs::rename(a / "standalone/apps/web/.next/static/chunks/page.js.new", a / "standalone/apps/web/.next/static/chunks/page.js");
    // Installing over a version in use succeeds, yet the folder keeps its old page and not the
    // rebuilt one.
    ASSERT_TRUE(install_version_folder(a, l.versions, "1.0-1"));
    EXPECT_EQ(read_file(files->standalone / "apps/web/.next/static/chunks/page.js"), "page of A");

    // Once the instance has ended, the next install removes A's.
    files->hold.reset();
    EXPECT_EQ(prune_version_folders(l.versions, "1.0-2"),
              std::vector<std::string>{"removed the files of version 1.0-1, no longer in use"});
    EXPECT_FALSE(fs::exists(l.versions / "1.0-1"));
    auto next = locate_server_files(b, {l.versions, "1.0-2"});
    ASSERT_TRUE(next);
    EXPECT_EQ(read_file(next->standalone / "apps/web/.next/static/chunks/page.js"), "page of B");
    // Removing the package: the folder in use stays, the rest goes.
    write_file(l.versions / ".new-1.0-3/standalone/x", "an interrupted install");
    // With an empty name no version is kept for its own sake, so only the hold in `next` spares
    // 1.0-2. The unfinished .new- folder is removed without a line in the report.
    EXPECT_EQ(prune_version_folders(l.versions, ""),
              std::vector<std::string>{"version 1.0-2 is in use: kept until its instances have ended"});
    EXPECT_FALSE(fs::exists(l.versions / ".new-1.0-3"));
    next->hold.reset();
    EXPECT_EQ(prune_version_folders(l.versions, ""),
              std::vector<std::string>{"removed the files of version 1.0-2, no longer in use"});
    EXPECT_TRUE(fs::is_empty(l.versions));
}

TEST(VersionFolders, AFolderThatIsMissingOrNotWholeIsOneClearError) {
    Layout l;
    const auto resources = resources_of(l.dir.path, "page");
    ASSERT_TRUE(install_version_folder(resources, l.versions, "2.0-1"));
    // One text for all the cases: whatever the damage, the user is told the version, the folder
    // and the remedy.
    const auto missing = "the server's files of version 2.0-1 are missing or incomplete in " +
                         (l.versions / "2.0-1").string() + ": install the package again";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"no folder", [](const fs::path& f) { fs::remove_all(f); }},
        {"no marker", [](const fs::path& f) { fs::remove(f / kCompleteFile); }},
        {"another version's marker", [](const fs::path& f) { write_file(f / kCompleteFile, "2.0-2\n"); }},
        {"no lock file", [](const fs::path& f) { fs::remove(f / kInUseFile); }},
        {"a file in the folder's place", [](const fs::path& f) { fs::remove_all(f); write_file(f, "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a whole folder, and the remove_all at the end of the loop clears
        // the damaged one, so no case inherits the damage of the one before.
        ASSERT_TRUE(install_version_folder(resources, l.versions, "2.0-1"));
        c.damage(l.versions / "2.0-1");
        auto files = locate_server_files(resources, {l.versions, "2.0-1"});
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().display(), missing);
        fs::remove_all(l.versions / "2.0-1");
    }
    // Without version folders the files beside the program are used.
    auto beside = locate_server_files(resources, {});
    // With no version folder given there is nothing to keep from pruning, so the result carries no
    // hold.
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->standalone, resources / "standalone");
    EXPECT_FALSE(beside->hold);
}

TEST(VersionFolders, AnInstallThatCannotFinishLeavesNoFolderAStartWouldTake) {
    Layout l;
    auto r = install_version_folder(l.dir.path / "no-resources", l.versions, "3.0-1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("cannot make the folder of version 3.0-1: cannot read ")) << r.error().display();
    // is_empty throws when the path does not exist, so this also shows that the failed install had
    // made the versions folder itself. The permission change further down relies on that folder
    // too.
    EXPECT_TRUE(fs::is_empty(l.versions));
    // A name that is no version never becomes a path.
    for (const char* name : {"", "..", "../x", "1/2", "a1.0", "1.0 1"}) {
        // The temporary folder holds no server files at this point, so the error about the name
        // shows that the name is checked before anything is read.
        auto bad = install_version_folder(l.dir.path, l.versions, name);
        ASSERT_FALSE(bad) << name;
        EXPECT_EQ(bad.error().display(), std::string("not a version: ") + name);
    }
    // On a read-only folder (not for root, who writes anyway) nothing is made.
    if (::geteuid() != 0) {
        const auto resources = resources_of(l.dir.path, "page");
        fs::permissions(l.versions, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(install_version_folder(resources, l.versions, "3.0-1"));
        // The rights come back before TempDir cleans up, which would need them if the install had
        // left something behind.
        fs::permissions(l.versions, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(l.versions));
    }
}
