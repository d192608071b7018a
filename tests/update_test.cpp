// The installed-version file and the watch that tells a running instance of
// another version: real files in a temporary folder, replaced as dpkg does it
// (written beside, then renamed over).
#include "fakes.hpp"
#include "update/installed_version.hpp"
#include "update/update_notice.hpp"
#include "update/version_watch.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "core/windows_error.hpp"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>

namespace quillmeadow::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 10s;

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void replace_by_rename(const fs::path& folder, const std::string& text) {
    write_file(folder / "version.dpkg-new", text);
    fs::rename(folder / "version.dpkg-new", folder / "version");
}

TEST(InstalledVersion, OnlyOneDebianVersionIsRead) {
    struct Case {
        std::string text;
        std::string expected;  // the version, or the error's text
        bool ok;
    };
    const std::string longest(64, '7');
    const Case cases[] = {
        {"0.1.0-2\n", "0.1.0-2", true},
        {"1:2.3~rc1+b2-1", "1:2.3~rc1+b2-1", true},
        {longest + "\n", longest, true},
        {"", "the version file holds no version", false},
        {"\n", "the version file holds no version", false},
        {longest + "7", "the version file holds more than 64 characters", false},
        {"v1.0", "the version file's version does not start with a digit", false},
        {"1.0\n\n", "the version file holds a character no version has", false},
        {"1.0\r\n", "the version file holds a character no version has", false},
        {"1.0 -1", "the version file holds a character no version has", false},
        {std::string("1.0\0-2", 6), "the version file holds a character no version has", false},
        {"1.0-2\n<script>", "the version file holds a character no version has", false},
    };
    for (const auto& c : cases) {
        auto version = parse_version(c.text);
        ASSERT_EQ(version.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *version : version.error().display(), c.expected) << c.text;
    }
}

#ifndef _WIN32
TEST(InstalledVersion, TheFileIsReadBoundedAndNeverThroughALinkOrAPipe) {
    fakes::TempDir dir;
    write_file(dir.path / "big", std::string(1 << 20, '1'));
    EXPECT_EQ(read_version_file(dir.path / "big").error().display(), "the version file holds more than 64 characters");
    write_file(dir.path / "good", "2.0-1\n");
    fs::create_symlink(dir.path / "good", dir.path / "link");
    EXPECT_EQ(read_version_file(dir.path / "link").error().display(),
              "cannot open " + (dir.path / "link").string() + ": Too many levels of symbolic links");
    // A pipe nobody writes to would block a plain read for ever.
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_version_file(dir.path / "pipe").error().display(), (dir.path / "pipe").string() + " is not a regular file");
    EXPECT_EQ(read_version_file(dir.path / "missing").error().display(),
              "cannot open " + (dir.path / "missing").string() + ": No such file or directory");
    EXPECT_EQ(*read_version_file(dir.path / "good"), "2.0-1");
}
#else
TEST(InstalledVersion, TheFileIsReadBoundedAndNeverThroughALinkOrAPipe) {
    fakes::TempDir dir;
    write_file(dir.path / "big", std::string(1 << 20, '1'));
    EXPECT_EQ(read_version_file(dir.path / "big").error().display(), "the version file holds more than 64 characters");
    write_file(dir.path / "good", "2.0-1\n");
    EXPECT_EQ(*read_version_file(dir.path / "good"), "2.0-1");
    // A pipe nobody writes to would block a plain read for ever.
    const fs::path pipe_path = "\\\\.\\pipe\\qm-version-" + dir.path.filename().string();
    const HANDLE pipe = ::CreateNamedPipeW(pipe_path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_version_file(pipe_path).error().display(), pipe_path.string() + " is not a regular file");
    ::CloseHandle(pipe);
    EXPECT_EQ(read_version_file(dir.path / "missing").error().display(),
              "cannot open " + (dir.path / "missing").string() + ": " + core::windows_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(read_version_file(dir.path).error().display(),
              "cannot open " + dir.path.string() + ": " + core::windows_error_text(ERROR_ACCESS_DENIED));
}

TEST(InstalledVersion, ALinkIsNeverFollowed) {
    fakes::TempDir dir;
    write_file(dir.path / "good", "2.0-1\n");
    std::error_code linked;  // making one takes developer mode or an administrator
    fs::create_symlink(dir.path / "good", dir.path / "link", linked);
    if (linked) GTEST_SKIP() << "no link can be made here: " << linked.message();
    EXPECT_EQ(read_version_file(dir.path / "link").error().display(), (dir.path / "link").string() + " is not a regular file");
}
#endif

// A watch on a temporary folder, its callbacks run on the test's thread.
struct Watched {
    fakes::TempDir dir;
    boost::asio::io_context io;
    std::vector<std::string> announced, reported;
    std::shared_ptr<VersionWatch> watch;

    // `installed`: the version file found when the watch begins, if any.
    explicit Watched(std::string running, const std::string& installed = "") {
        if (!installed.empty()) write_file(dir.path / "version", installed);
        auto started = VersionWatch::start(
            io, {dir.path, "version", std::move(running)}, [this](const std::string& v) { announced.push_back(v); },
            [this](const std::string& problem) { reported.push_back(problem); });
        if (started) watch = *started;
    }
    // Runs the watch until `count` announcements (or reports) in all, or the limit.
    bool until(const std::vector<std::string>& seen, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline)
            io.run_one_for(deadline - std::chrono::steady_clock::now());
        return seen.size() >= count;
    }
    // inotify queues a change before the call that made it returns, so this
    // runs the watch through every change made so far.
    void settle() {
        while (io.poll() > 0) {
        }
    }
};

#ifndef _WIN32
// inotify queues each change before the call that made it returns, so this
// test can tell what was not announced by settling.
TEST(VersionWatch, AnnouncesEachNewVersionOnceAndRefusesWhatIsNoVersion) {
    Watched w("0.1.0-1");
    ASSERT_TRUE(w.watch);
    replace_by_rename(w.dir.path, "0.1.0-1\n");  // the running version
    w.settle();
    EXPECT_TRUE(w.announced.empty());

    struct Refused {
        std::string text, problem;
    };
    const Refused refused[] = {
        {"0.1.0-2; rm -rf /\n", "the version file holds a character no version has"},
        {std::string(4096, '1'), "the version file holds more than 64 characters"},
    };
    for (const auto& r : refused) {
        replace_by_rename(w.dir.path, r.text);
        ASSERT_TRUE(w.until(w.reported, w.reported.size() + 1)) << r.problem;
        EXPECT_EQ(w.reported.back(), r.problem);
    }
    fs::create_symlink("/etc/hostname", w.dir.path / "version.dpkg-new");
    fs::rename(w.dir.path / "version.dpkg-new", w.dir.path / "version");
    ASSERT_TRUE(w.until(w.reported, 3));
    EXPECT_EQ(w.reported.back(), "cannot open " + (w.dir.path / "version").string() + ": Too many levels of symbolic links");
    EXPECT_TRUE(w.announced.empty());

    replace_by_rename(w.dir.path, "0.1.0-2\n");
    ASSERT_TRUE(w.until(w.announced, 1));
    replace_by_rename(w.dir.path, "0.1.0-2\n");  // announced already
    w.settle();
    fs::remove(w.dir.path / "version");
    write_file(w.dir.path / "version", "0.1.0-3\n");  // written in place, not renamed
    ASSERT_TRUE(w.until(w.announced, 2));
    // Back to this instance's version, then the other again: news again.
    replace_by_rename(w.dir.path, "0.1.0-1\n");
    w.settle();
    replace_by_rename(w.dir.path, "0.1.0-3\n");
    ASSERT_TRUE(w.until(w.announced, 3));
    EXPECT_EQ(w.announced, (std::vector<std::string>{"0.1.0-2", "0.1.0-3", "0.1.0-3"}));
    EXPECT_EQ(w.reported.size(), 3u);

    // Removing the package removes the folder: the watch ends and says so.
    const fs::path folder = w.dir.path;
    fs::remove_all(folder);
    ASSERT_TRUE(w.until(w.reported, 4));
    EXPECT_EQ(w.reported.back(), "the folder " + folder.string() + " is gone; updates are no longer noticed");
    fs::create_directory(folder);  // for the temporary folder's own clean-up
}
#else
// Windows (and wine) may deliver a change after the call that made it has
// returned, so each step here waits on what it brings about.
TEST(VersionWatch, AnnouncesEachNewVersionOnceAndRefusesWhatIsNoVersion) {
    Watched w("1.0-1", "1.0-1\n");
    ASSERT_TRUE(w.watch);
    replace_by_rename(w.dir.path, "2.0-1\n");
    ASSERT_TRUE(w.until(w.announced, 1));
    replace_by_rename(w.dir.path, "2.0-1\n");  // announced already
    replace_by_rename(w.dir.path, "2.0-1; del C:\\\n");
    ASSERT_TRUE(w.until(w.reported, 1));
    EXPECT_EQ(w.reported.back(), "the version file holds a character no version has");

    // Held by a writer that shares nothing: what cannot be opened is reported.
    replace_by_rename(w.dir.path, "1.0-1\n");
    {
        const HANDLE held = ::CreateFileW((w.dir.path / "version").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const bool reported = w.until(w.reported, 2);
        ::CloseHandle(held);
        ASSERT_TRUE(reported);
    }
    EXPECT_EQ(w.reported.back(), "cannot open " + (w.dir.path / "version").string() + ": " +
                                     core::windows_error_text(ERROR_SHARING_VIOLATION));
    fs::remove(w.dir.path / "version");
    write_file(w.dir.path / "version", "3.0-1\n");  // written in place, not renamed
    ASSERT_TRUE(w.until(w.announced, 2));
    EXPECT_EQ(w.announced, (std::vector<std::string>{"2.0-1", "3.0-1"}));
}

TEST(VersionWatch, TheFolderRemovedEndsTheWatch) {
    // Where a deleted name stays while a handle holds it, the watch hears nothing until then.
    if (fakes::deleted_names_linger()) GTEST_SKIP() << "a deleted folder stays while the watch holds it here";
    Watched w("1.0-1");
    ASSERT_TRUE(w.watch);
    // Removing the app removes the folder: the watch ends, says so, and lets
    // go of the folder, which Windows keeps while a handle holds it.
    const fs::path folder = w.dir.path;
    fs::remove_all(folder);
    ASSERT_TRUE(w.until(w.reported, 1));
    EXPECT_EQ(w.reported.back(), "the folder " + folder.string() + " is gone; updates are no longer noticed");
    EXPECT_TRUE(fs::create_directory(folder));
}
#endif

TEST(VersionWatch, AVersionInstalledBeforeTheWatchBeganIsAnnounced) {
    Watched newer("0.1.0-1", "0.1.0-2\n");
    ASSERT_TRUE(newer.until(newer.announced, 1));
    EXPECT_EQ(newer.announced, std::vector<std::string>{"0.1.0-2"});
    Watched same("0.1.0-1", "0.1.0-1\n");
    same.settle();
    EXPECT_TRUE(same.announced.empty());
    EXPECT_TRUE(same.reported.empty());
}

TEST(VersionWatch, AFolderThatCannotBeWatchedIsAnError) {
    fakes::TempDir dir;
    write_file(dir.path / "file", "1\n");
    const fs::path missing = dir.path / "missing", file = dir.path / "file";
#ifdef _WIN32
    const std::pair<fs::path, std::string> cases[] = {
        {missing, core::windows_error_text(ERROR_FILE_NOT_FOUND)},
        {file, core::windows_error_text(ERROR_DIRECTORY)},
    };
#else
    const std::pair<fs::path, std::string> cases[] = {
        {missing, "No such file or directory"},
        {file, "Not a directory"},
    };
#endif
    for (const auto& [folder, problem] : cases) {
        boost::asio::io_context io;
        auto watch = VersionWatch::start(io, {folder, "version", "1"}, [](const std::string&) {}, [](const std::string&) {});
        ASSERT_FALSE(watch);
        EXPECT_EQ(watch.error().display(), "cannot watch " + folder.string() + ": " + problem);
    }
}

#ifndef _WIN32  // the process-wide log is Linux's alone so far
TEST(UpdateNotice, TheListeningPageGetsAppUpdatedWithTheVersionAndTheLogSaysSo) {
    fakes::LogCapture log;
    fakes::TempDir dir;
    fs::create_directory(dir.path / "resources");
    auto app = std::make_shared<fakes::FakeAppHandle>();
    app->resources = dir.path;
    start_update_notice(app);
    replace_by_rename(dir.path / "resources", "9.9-1\n");
    const std::string line = "version 9.9-1 of the app is installed now (this instance is " + std::string(kBuildVersion) +
                             "): the page is told (app-updated)";
    ASSERT_TRUE(log.wait_for(line, kLimit));
    EXPECT_EQ(app->recorded_events(), (std::vector<std::string>{"app-updated \"9.9-1\""}));
}
#endif

}  // namespace
}  // namespace quillmeadow::update
