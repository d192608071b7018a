#include "fakes.hpp"
#include "logging/log_line.hpp"
#include "logging/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace quillmeadow::logging;
namespace fakes = quillmeadow::fakes;
namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

std::string line_of(std::size_t length) { return std::string(length - 1, 'a') + "\n"; }

}  // namespace

TEST(LogLine, HasTheExactFormatInUtc) {
    using namespace std::chrono;
    const auto when = sys_days{year{2025} / March / 7} + hours{9} + minutes{5} + seconds{2} + milliseconds{999};
    EXPECT_EQ(format_line(when, Level::info, "quillmeadow_desktop_lib", "ready"),
              "[2025-03-07][09:05:02][quillmeadow_desktop_lib][INFO] ready\n");
    EXPECT_EQ(format_line(when, Level::warn, "t", "two\nlines"), "[2025-03-07][09:05:02][t][WARN] two\nlines\n");
    const auto early = sys_days{year{2001} / January / 2};
    EXPECT_EQ(format_line(early, Level::trace, "x", ""), "[2001-01-02][00:00:00][x][TRACE] \n");
    EXPECT_EQ(level_name(Level::error), "ERROR");
    EXPECT_EQ(level_name(Level::debug), "DEBUG");
}

TEST(LogFile, ALineExactlyReachingTheLimitIsAppendedAndTheNextStartsAfresh) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    write_bytes(path, kLogSizeLimit - 10);
    LogFile file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write(line_of(10)));
    EXPECT_EQ(fs::file_size(path), kLogSizeLimit);
    ASSERT_TRUE(file.write(line_of(5)));
    EXPECT_EQ(fakes::slurp(path), line_of(5));
    EXPECT_EQ(file.byte_count(), 5u);
}

TEST(LogFile, ARecordOverTheLimitGoesWholeIntoAnEmptyFile) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    LogFile file(path);
    ASSERT_TRUE(file.open());
    const std::string huge = line_of(kLogSizeLimit + 500);
    ASSERT_TRUE(file.write(huge));
    EXPECT_EQ(fakes::slurp(path), huge);
    ASSERT_TRUE(file.write(line_of(3)));
    EXPECT_EQ(fakes::slurp(path), line_of(3));
}

TEST(LogFile, AFileAtTheLimitIsEmptiedWhenOpened) {
    for (std::size_t size : {kLogSizeLimit - 1, kLogSizeLimit, kLogSizeLimit + 1}) {
        fakes::TempDir dir;
        const auto path = dir.path / "Quillmeadow.log";
        write_bytes(path, size);
        LogFile file(path);
        ASSERT_TRUE(file.open());
        EXPECT_EQ(fs::file_size(path), size < kLogSizeLimit ? size : 0u) << size;
    }
}

TEST(LogFile, AFailedRotationKeepsThePendingTextAndRetries) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    write_bytes(path, kLogSizeLimit - 5);
    LogFile file(path);
    ASSERT_TRUE(file.open());
    // A non-empty directory in the file's place cannot be deleted, even by root.
    fs::remove(path);
    fs::create_directories(path / "blocker");
    EXPECT_FALSE(file.write(line_of(10)));
    EXPECT_EQ(file.pending(), line_of(10));
    EXPECT_FALSE(file.write("second\n"));
    EXPECT_EQ(file.pending(), line_of(10) + "second\n");
    fs::remove_all(path);
    ASSERT_TRUE(file.write("third\n"));
    EXPECT_EQ(fakes::slurp(path), line_of(10) + "second\nthird\n");
    EXPECT_TRUE(file.pending().empty());
}

TEST(Logger, ReportsAFailedWriteOnStandardError) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    write_bytes(path, 10);
    auto file = std::make_unique<LogFile>(path);
    ASSERT_TRUE(file->open());
    fs::remove(path);
    fs::create_directories(path / "blocker");
    const int out = memfd_create("out", 0), err = memfd_create("err", 0);
    // A record that crosses the limit needs a rotation, which cannot delete the directory.
    Logger logger(std::move(file), out, err);
    logger.write(Level::info, "quillmeadow_desktop_lib", std::string(kLogSizeLimit, 'y'));
    std::string report(4096 + kLogSizeLimit * 3, '\0');
    report.resize(static_cast<std::size_t>(pread(err, report.data(), report.size(), 0)));
    EXPECT_EQ(report.rfind("Error performing logging.\n\tattempted to log: [", 0), 0u) << report.substr(0, 200);
    EXPECT_NE(report.find("\n\tlogging error: "), std::string::npos);
    close(out);
    close(err);
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    auto file = std::make_unique<LogFile>(path, 1u << 30);
    ASSERT_TRUE(file->open());
    const int out = memfd_create("out", 0);
    Logger logger(std::move(file), out, 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 500; ++i)
                logger.write(Level::info, "t", "thread " + std::to_string(t) + " record " + std::to_string(i) +
                                                   " " + std::string(200, static_cast<char>('a' + t)));
        });
    for (auto& th : threads) th.join();
    std::string stdout_text(4 * 500 * 400, '\0');
    stdout_text.resize(static_cast<std::size_t>(pread(out, stdout_text.data(), stdout_text.size(), 0)));
    for (const std::string& text : {fakes::slurp(path), stdout_text}) {
        std::set<std::string> seen;
        std::size_t pos = 0, count = 0;
        while (pos < text.size()) {
            const auto end = text.find('\n', pos);
            const std::string line = text.substr(pos, end - pos);
            const auto msg = line.substr(line.find("[INFO] ") + 7);
            const char fill = msg.back();
            EXPECT_EQ(msg.substr(msg.size() - 200), std::string(200, fill));
            EXPECT_EQ(msg[7], fill - 'a' + '0');
            seen.insert(msg);
            pos = end + 1;
            ++count;
        }
        EXPECT_EQ(count, 2000u);
        EXPECT_EQ(seen.size(), 2000u);
    }
    close(out);
}

TEST(LogSetup, CreatesTheFoldersAndAnEmptyLog) {
    fakes::TempDir dir;
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    auto logs = log_directory("com.quillmeadow.desktop");
    ASSERT_TRUE(logs);
    EXPECT_EQ(*logs, dir.path / "com.quillmeadow.desktop" / "logs");
    // Relative XDG_DATA_HOME is ignored in favour of HOME.
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(*log_directory("id"), fs::path("/home/someone/.local/share/id/logs"));
    unsetenv("XDG_DATA_HOME");
}

TEST(LogSetup, FailsWhenTheFolderCannotBeCreated) {
    fakes::TempDir dir;
    write_bytes(dir.path / "file", 1);
    setenv("XDG_DATA_HOME", (dir.path / "file").c_str(), 1);
    auto r = setup_logging("Quillmeadow", "com.quillmeadow.desktop");
    unsetenv("XDG_DATA_HOME");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("cannot create the log directory"), std::string::npos);
}
