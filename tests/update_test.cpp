// The installed-version file and the watch that tells a running instance of
// another version: real files in a temporary folder, replaced as dpkg does it
// (written beside, then renamed over).
#include "fakes.hpp"
#include "update/installed_version.hpp"
#include "update/update_notice.hpp"
#include "update/version_watch.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "core/os_error_windows.hpp"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// The systems' part of these rules: how each words what it cannot open or
// watch, how a pipe nobody writes to (one that would block a plain read for
// ever) and a version file that cannot be opened are made, and when a change
// reaches the watch.
#ifdef _WIN32
std::string no_such_file() { return core::windows_error_text(ERROR_FILE_NOT_FOUND); }
std::string not_a_folder() { return core::windows_error_text(ERROR_DIRECTORY); }
// A link is opened itself, never followed, and is no regular file.
std::string link_refused(const fs::path& link) { return link.string() + " is not a regular file"; }
constexpr bool kLinksTakeAPrivilege = true;  // developer mode or an administrator

// The version file replaced with `text`, then held by a writer that shares nothing.
class Unopenable {
public:
    Unopenable(const fs::path& folder, const std::string& text) {
        replace_by_rename(folder, text);
        held_ = ::CreateFileW((folder / "version").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~Unopenable() {
        if (made()) ::CloseHandle(held_);
    }
    Unopenable(const Unopenable&) = delete;
    Unopenable& operator=(const Unopenable&) = delete;
    bool made() const { return held_ != INVALID_HANDLE_VALUE; }
    const std::string problem = core::windows_error_text(ERROR_SHARING_VIOLATION);

private:
    HANDLE held_;
};

// Windows (and wine) may deliver a change after the call that made it has
// returned.
constexpr bool kChangesQueuedAtOnce = false;

class SilentPipe {
public:
    explicit SilentPipe(const fs::path& dir)
        : path("\\\\.\\pipe\\qm-version-" + dir.filename().string()),
          handle_(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr)) {}
    ~SilentPipe() {
        if (made()) ::CloseHandle(handle_);
    }
    SilentPipe(const SilentPipe&) = delete;
    SilentPipe& operator=(const SilentPipe&) = delete;
    bool made() const { return handle_ != INVALID_HANDLE_VALUE; }
    const fs::path path;

private:
    HANDLE handle_;
};
#else
std::string no_such_file() { return "No such file or directory"; }
std::string not_a_folder() { return "Not a directory"; }
std::string link_refused(const fs::path& link) {
    return "cannot open " + link.string() + ": Too many levels of symbolic links";
}
constexpr bool kLinksTakeAPrivilege = false;

// A link put in place of the version file (in place of any text), which is never followed.
struct Unopenable {
    Unopenable(const fs::path& folder, const std::string&) {
        fs::create_symlink("/etc/hostname", folder / "version.dpkg-new");
        fs::rename(folder / "version.dpkg-new", folder / "version");
    }
    bool made() const { return true; }
    const std::string problem = "Too many levels of symbolic links";
};

// inotify queues each change before the call that made it returns.
constexpr bool kChangesQueuedAtOnce = true;

class SilentPipe {
public:
    explicit SilentPipe(const fs::path& dir) : path(dir / "pipe"), made_(::mkfifo(path.c_str(), 0600) == 0) {}
    bool made() const { return made_; }
    const fs::path path;

private:
    bool made_;
};
#endif

TEST(InstalledVersion, TheFileIsReadBoundedAndNeverThroughAPipe) {
    fakes::TempDir dir;
    write_file(dir.path / "big", std::string(1 << 20, '1'));
    write_file(dir.path / "good", "2.0-1\n");
    const SilentPipe pipe(dir.path);
    ASSERT_TRUE(pipe.made());
    const fs::path missing = dir.path / "missing";
    struct Case {
        fs::path file;
        std::string expected;  // the version, or the error's text
        bool ok;
    };
    const Case cases[] = {
        {dir.path / "good", "2.0-1", true},
        {dir.path / "big", "the version file holds more than 64 characters", false},
        {pipe.path, pipe.path.string() + " is not a regular file", false},
        {missing, "cannot open " + missing.string() + ": " + no_such_file(), false},
#ifdef _WIN32
        {dir.path, "cannot open " + dir.path.string() + ": " + core::windows_error_text(ERROR_ACCESS_DENIED), false},
#endif
    };
    for (const auto& c : cases) {
        auto version = read_version_file(c.file);
        ASSERT_EQ(version.has_value(), c.ok) << c.file;
        EXPECT_EQ(c.ok ? *version : version.error().display(), c.expected) << c.file;
    }
}

TEST(InstalledVersion, ALinkIsNeverFollowed) {
    fakes::TempDir dir;
    write_file(dir.path / "good", "2.0-1\n");
    const fs::path link = dir.path / "link";
    std::error_code linked;
    fs::create_symlink(dir.path / "good", link, linked);
    if (linked) {
        ASSERT_TRUE(kLinksTakeAPrivilege) << linked.message();
        GTEST_SKIP() << "no link can be made here: " << linked.message();
    }
    EXPECT_EQ(read_version_file(link).error().display(), link_refused(link));
}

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
    // Runs the watch through what has reached it so far.
    void settle() {
        while (io.poll() > 0) {
        }
    }
    // Settles; true where that runs the watch through every change made so
    // far, so that what it did not announce can be told. Where it does not,
    // each step waits on what it brings about, and the order of what came
    // shows the rest.
    bool settled() {
        settle();
        return kChangesQueuedAtOnce;
    }
};

TEST(VersionWatch, AnnouncesEachNewVersionOnceAndRefusesWhatIsNoVersion) {
    Watched w("0.1.0-1");
    ASSERT_TRUE(w.watch);
    replace_by_rename(w.dir.path, "0.1.0-1\n");  // the running version
    if (w.settled()) {
        EXPECT_TRUE(w.announced.empty());
    }

    struct Refused {
        std::string text, problem;
    };
    const Refused refused[] = {
        {"0.1.0-2; rm -rf /\n", "the version file holds a character no version has"},
        {"0.1.0-2; del C:\\\n", "the version file holds a character no version has"},
        {std::string(4096, '1'), "the version file holds more than 64 characters"},
    };
    for (const auto& r : refused) {
        replace_by_rename(w.dir.path, r.text);
        ASSERT_TRUE(w.until(w.reported, w.reported.size() + 1)) << r.problem;
        EXPECT_EQ(w.reported.back(), r.problem);
    }
    {
        const std::size_t before = w.reported.size();
        const Unopenable version(w.dir.path, "0.1.0-1\n");  // the running version, where there is text
        ASSERT_TRUE(version.made());
        ASSERT_TRUE(w.until(w.reported, before + 1));
        EXPECT_EQ(w.reported.back(), "cannot open " + (w.dir.path / "version").string() + ": " + version.problem);
    }
    EXPECT_TRUE(w.announced.empty());

    replace_by_rename(w.dir.path, "0.1.0-2\n");
    ASSERT_TRUE(w.until(w.announced, 1));
    replace_by_rename(w.dir.path, "0.1.0-2\n");  // announced already
    w.settle();
    fs::remove(w.dir.path / "version");
    write_file(w.dir.path / "version", "0.1.0-3\n");  // written in place, not renamed
    ASSERT_TRUE(w.until(w.announced, 2));
    std::vector<std::string> expected{"0.1.0-2", "0.1.0-3"};
    // Back to this instance's version, then the other again: news again. Told
    // only where the watch is settled in between: elsewhere the change back
    // may be read after the one that follows it.
    replace_by_rename(w.dir.path, "0.1.0-1\n");
    if (w.settled()) {
        replace_by_rename(w.dir.path, "0.1.0-3\n");
        ASSERT_TRUE(w.until(w.announced, 3));
        expected.push_back("0.1.0-3");
        EXPECT_EQ(w.reported.size(), std::size(refused) + 1);
    }
    EXPECT_EQ(w.announced, expected);
}

TEST(VersionWatch, TheFolderRemovedEndsTheWatch) {
    // Where a deleted name stays while a handle holds it, the watch hears nothing until then.
    if (fakes::deleted_names_linger()) GTEST_SKIP() << "a deleted folder stays while the watch holds it here";
    Watched w("1.0-1");
    ASSERT_TRUE(w.watch);
    // Removing the package removes the folder: the watch ends, says so, and
    // lets go of the folder, which Windows keeps while a handle holds it.
    const fs::path folder = w.dir.path;
    fs::remove_all(folder);
    ASSERT_TRUE(w.until(w.reported, 1));
    EXPECT_EQ(w.reported.back(), "the folder " + folder.string() + " is gone; updates are no longer noticed");
    EXPECT_TRUE(fs::create_directory(folder));
}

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
    const std::pair<fs::path, std::string> cases[] = {
        {missing, no_such_file()},
        {file, not_a_folder()},
    };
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
