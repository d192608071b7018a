/*
 * Checks a log record's way from formatted line to disk, then how the log's folder is chosen and
 * created. The first tests fix the line format. The next drive the log file directly: its size
 * rule, and the pending text that a failed write leaves for the next write to deliver. The logger
 * tests hand such a file to a Logger and stand pipes or memory files in for standard output and
 * standard error, so that both the copies and the failure reports can be read back. The setup
 * tests steer the folder through XDG_DATA_HOME and HOME, which therefore have to be set before the
 * call under test.
 */
#include "fakes.hpp"
#include "logging/log_file.hpp"
#include "logging/log_line.hpp"
#include "logging/logger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace quillmeadow::logging;
namespace fakes = quillmeadow::fakes;
namespace fs = std::filesystem;

namespace {

// Replaces whatever the file held. The bytes carry no newline, so they only serve to bring a log
// to a chosen size.
void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); }

// The length counts the newline: line_of(5) is "aaaa\n". It has to be at least 1, as 0 would wrap
// around in the subtraction.
std::string line_of(std::size_t length) { return std::string(length - 1, 'a') + "\n"; }

}  // namespace

TEST(LogLine, HasTheExactFormatInUtc) {
    using namespace std::chrono;
    // The 999 milliseconds show that the fraction is cut off, not rounded: the line says 09:05:02,
    // not 09:05:03.
    const auto when = sys_days{year{2025} / March / 7} + hours{9} + minutes{5} + seconds{2} + milliseconds{999};
    EXPECT_EQ(format_line(when, Level::info, "quillmeadow_desktop_lib", "ready"),
              "[2025-03-07][09:05:02][quillmeadow_desktop_lib][INFO] ready\n");
    // A newline inside the message is written as it is, so one record may span several lines of
    // the log.
    EXPECT_EQ(format_line(when, Level::warn, "t", "two\nlines"), "[2025-03-07][09:05:02][t][WARN] two\nlines\n");
    const auto early = sys_days{year{2001} / January / 2};
    // An empty message still leaves the space after the level.
    EXPECT_EQ(format_line(early, Level::trace, "x", ""), "[2001-01-02][00:00:00][x][TRACE] \n");
    EXPECT_EQ(level_name(Level::error), "ERROR");
    EXPECT_EQ(level_name(Level::debug), "DEBUG");
}

// The limit itself is allowed: limit - 10 bytes plus a 10-byte line fill the file exactly. The
// following 5 bytes would pass it, so the old content is discarded and the file holds those 5
// alone. The byte count has to start again with it, or the next write would be judged by the old
// size.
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

// A record is never split to fit. One of limit + 500 bytes goes whole into the empty file, which
// then stands above the limit, so even a 3-byte line after it starts the file afresh.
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

// Opening is stricter than writing. A write may end exactly at the limit, but a file found at that
// size is emptied on opening, since nothing more would fit; one byte less and the content is kept.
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

// With limit - 5 bytes in the file, a 10-byte line forces a fresh start, and the directory put at
// the path makes that fail. The refused lines must wait in order, and the first write that
// succeeds puts them ahead of its own text, so the file ends as line, "second", "third".
TEST(LogFile, AFailedRotationKeepsThePendingTextAndRetries) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    write_bytes(path, kLogSizeLimit - 5);
    LogFile file(path);
    ASSERT_TRUE(file.open());
    // A non-empty directory in the file's place cannot be deleted, even by root.
    if (fakes::deleted_names_linger()) GTEST_SKIP() << "a deleted file's name stays while it is open here";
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

// Two instances of the app on one log: every record is in the file unless
// the size rule started the file afresh after it, and the file never holds
// more than the limit and one record.
TEST(LogFile, TwoWritersShareTheFileAndItsSizeRule) {
    // Two separate LogFile objects stand for the two instances. The records come to 2664 bytes
    // against a limit of 1000, so the file starts afresh within the loop, and each writer has to
    // cope with the other having done it.
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    constexpr std::uint64_t kLimit = 1000;
    LogFile a(path, kLimit), b(path, kLimit);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    std::vector<std::string> written;
    for (int i = 0; i < 200; ++i) {
        // Every third record goes through b, the others through a. The changing run of dots varies
        // the length, so the limit is met at uneven places.
        const std::string line = (i % 3 ? "a " : "b ") + std::to_string(i) + std::string(i % 17, '.') + "\n";
        ASSERT_TRUE((i % 3 ? a : b).write(line));
        written.push_back(line);
        const auto size = fs::file_size(path);
        EXPECT_LE(size, kLimit + line.size()) << i;
        // What the file holds is exactly the records since its last fresh start.
        const std::string content = fakes::slurp(path);
        std::string tail;
        // Collects whole records from the newest backwards until they cover the file's length. If
        // the file began in the middle of a record, the tail would come out longer than the
        // content and the comparison would fail.
        for (auto it = written.rbegin(); it != written.rend() && tail.size() < content.size(); ++it) tail = *it + tail;
        ASSERT_EQ(content, tail) << i;
    }
    // Removed by someone else: the next record starts it again.
    if (fakes::deleted_names_linger()) GTEST_SKIP() << "a deleted file's name stays while it is open here";
    fs::remove(path);
    // The writer had the removed file in use, so it has to notice that the name is gone; otherwise
    // the record would go into a file nobody can find.
    ASSERT_TRUE(a.write("after\n"));
    EXPECT_EQ(fakes::slurp(path), "after\n");
}

// Each line is 30 bytes (a digit and line_of(29)), so three fit under the limit of 100 and a
// fourth would make 120. After ten lines the last three are pending, 90 bytes, and the seven
// dropped ones count 210.
TEST(LogFile, PendingTextIsCappedAtTheLimitDroppingTheOldestWholeLines) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    fs::create_directories(path / "blocker");  // the file cannot be opened
    LogFile file(path, 100);
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) {
        lines.push_back(std::to_string(i) + line_of(29));
        EXPECT_FALSE(file.write(lines.back()));
        EXPECT_LE(file.pending().size(), 100u);
    }
    EXPECT_EQ(file.pending(), lines[7] + lines[8] + lines[9]);
    EXPECT_EQ(file.take_dropped(), 210u);
    // Taking the count resets it, so the same loss is not reported twice.
    EXPECT_EQ(file.take_dropped(), 0u);
    // A line over the limit on its own is kept whole, until a newer one comes.
    const std::string big = line_of(150);
    EXPECT_FALSE(file.write(big));
    EXPECT_EQ(file.pending(), big);
    // The 150-byte line pushed out the three pending ones, 3 * 30 = 90 bytes; "short" then pushes
    // it out in turn, hence the 150 below.
    EXPECT_EQ(file.take_dropped(), 90u);
    EXPECT_FALSE(file.write("short\n"));
    EXPECT_EQ(file.pending(), "short\n");
    EXPECT_EQ(file.take_dropped(), 150u);
    fs::remove_all(path);
    ASSERT_TRUE(file.write("last\n"));
    EXPECT_EQ(fakes::slurp(path), "short\nlast\n");
    EXPECT_TRUE(file.pending().empty());
}

// The logger's outputs and the log's folder, on Linux: descriptors, signals,
// the XDG folders and file modes.
#ifndef _WIN32
TEST(Logger, AFullDiskKeepsTheNewestRecordsAndReportsWhatItDropped) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    auto owned = std::make_unique<LogFile>(path, 1000);
    ASSERT_TRUE(owned->open());
    // The logger takes over the LogFile; this pointer only looks into it and is good while the
    // logger lives.
    LogFile* file = owned.get();
    // A pipe for the reports: the file size limit below applies to memory files too.
    int err_pipe[2];
    // Nothing reads the pipes until the loop is over, so they must not block: a full one gives an
    // error instead of hanging the test. Reading an empty one returns -1 as well, which the clamp
    // to 0 below turns into an empty report.
    ASSERT_EQ(pipe2(err_pipe, O_NONBLOCK), 0);
    fcntl(err_pipe[1], F_SETPIPE_SZ, 1 << 20);
    // Standard output a pipe too, which the limit leaves alone: only the file fails.
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_NONBLOCK), 0);
    fcntl(out_pipe[1], F_SETPIPE_SZ, 1 << 20);
    const int out = out_pipe[1];
    Logger logger(std::move(owned), out, err_pipe[1]);
    std::signal(SIGXFSZ, SIG_IGN);  // as the shell does: a full file is an error, not a crash
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit none = saved;
    // Only the soft limit is lowered; the hard one stays, so the saved value can be put back
    // without privileges.
    none.rlim_cur = 0;  // not one byte more: a full disk
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    std::vector<std::string> messages;
    std::size_t total = 0;
    for (int i = 0; i < 100; ++i) {
        messages.push_back("record " + std::to_string(100 + i) + std::string(40, '.'));
        logger.write(Level::info, "t", messages.back());
        // The time does not matter here: each record is 83 bytes, 22 of date and time, 10 of
        // target and level, 50 of message and a newline.
        total += format_line({}, Level::info, "t", messages.back()).size();
        ASSERT_LE(file->pending().size(), 1000u);
    }
    const std::size_t pending = file->pending().size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::string report(1 << 20, '\0');
    report.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(err_pipe[0], report.data(), report.size()))));
    // Every failed write is reported as before, with what it had to drop.
    std::size_t reports = 0, dropped = 0;
    for (std::size_t pos = 0; (pos = report.find("Error performing logging.\n", pos)) != std::string::npos; ++pos) ++reports;
    const std::string mark = "\n\tdropped ";
    for (std::size_t pos = 0; (pos = report.find(mark, pos)) != std::string::npos; ++pos) {
        const std::size_t digits = pos + mark.size();
        const std::size_t space = report.find(' ', digits);
        dropped += std::stoul(report.substr(digits, space - digits));
        const std::string_view rest = " bytes of pending log text\n";
        ASSERT_EQ(report.compare(space, rest.size(), rest), 0);
    }
    EXPECT_EQ(reports, 100u);
    // No byte may go missing unreported: of 100 * 83 = 8300 bytes, 12 records (996) stay pending
    // and 7304 are reported as dropped.
    EXPECT_EQ(dropped + pending, total);
    EXPECT_GT(dropped, 0u);
    // The 996 pending bytes and this 57-byte line make 1053, over the limit of 1000, yet all of
    // them are expected in the file, which was empty until now.
    logger.write(Level::info, "t", "after the space returned");
    // The file holds the newest records, whole and in order, then the new one.
    const std::string text = fakes::slurp(path);
    const std::size_t kept = pending / format_line({}, Level::info, "t", messages.back()).size();
    EXPECT_GE(kept, 1000u / 80u);
    std::string expected;
    // The first 22 characters, date and time, are cut from both sides, as the records were stamped
    // earlier than these copies.
    for (std::size_t i = messages.size() - kept; i < messages.size(); ++i)
        expected += format_line(std::chrono::system_clock::now(), Level::info, "t", messages[i]).substr(22);
    std::string stripped;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto end = text.find('\n', pos);
        stripped += text.substr(pos + 22, end + 1 - pos - 22);
        pos = end + 1;
    }
    EXPECT_EQ(stripped, expected + "[t][INFO] after the space returned\n");
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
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
    // Leaves room for a report that repeats the huge record more than once. Reading with pread
    // from offset 0 works wherever the logger's writes left the file position.
    std::string report(4096 + kLogSizeLimit * 3, '\0');
    report.resize(static_cast<std::size_t>(pread(err, report.data(), report.size(), 0)));
    EXPECT_EQ(report.rfind("Error performing logging.\n\tattempted to log: [", 0), 0u) << report.substr(0, 200);
    EXPECT_NE(report.find("\n\tlogging error: "), std::string::npos);
    close(out);
    close(err);
}

// The outputs fail independently. The line must reach the file although descriptor -1 gives error
// 9, and the report quotes that same line, which is why the expected text is built from the file.
TEST(Logger, AStandardOutputThatCannotBeWrittenIsReportedAndTheFileGoesOn) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    auto file = std::make_unique<LogFile>(path);
    ASSERT_TRUE(file->open());
    const int err = memfd_create("err", 0);
    Logger logger(std::move(file), -1, err);  // standard output closed
    logger.write(Level::info, "t", "still kept");
    std::string report(4096, '\0');
    report.resize(static_cast<std::size_t>(pread(err, report.data(), report.size(), 0)));
    const std::string line = fakes::slurp(path);
    EXPECT_EQ(line.substr(22), "[t][INFO] still kept\n");
    EXPECT_EQ(report, "Error performing logging.\n\tattempted to log: " + line +
                          "\trecord: level=INFO target=t message=still kept\n"
                          "\tlogging error: failed to write to standard output: Bad file descriptor (os error 9)\n");
    close(err);
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
    fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    // A limit far above what is written, so no fresh start can remove records before they are
    // counted.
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
    // Room for 400 bytes a record; the longest has 253.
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
            // Character 7 is the thread's digit, right after "thread ". Thread 2 fills with 'c',
            // and 'c' - 'a' + '0' is '2', so a line mixed from two threads shows up here or in the
            // fill above.
            EXPECT_EQ(msg[7], fill - 'a' + '0');
            seen.insert(msg);
            pos = end + 1;
            ++count;
        }
        EXPECT_EQ(count, 2000u);
        // The count finds lost or split lines; the set finds one written twice in place of
        // another.
        EXPECT_EQ(seen.size(), 2000u);
    }
    close(out);
}

TEST(LogSetup, TheFolderIsUnderTheDataHomeOrElseUnderHome) {
    struct Case { const char *xdg, *home, *logs; };
    // An expected folder of null means that the call has to fail. An empty or relative
    // XDG_DATA_HOME counts as not set, and a relative HOME is no way out either.
    const Case cases[] = {
        {"/data", "/home/someone", "/data/id/logs"},
        {nullptr, "/home/someone", "/home/someone/.local/share/id/logs"},
        {"", "/home/someone", "/home/someone/.local/share/id/logs"},
        {"relative/dir", "/home/someone", "/home/someone/.local/share/id/logs"},  // only an absolute one counts
        {nullptr, nullptr, nullptr},
        {"relative/dir", "relative/home", nullptr},
    };
    for (const auto& c : cases) {
        fakes::ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        const auto logs = log_directory("id");
        if (c.logs) {
            ASSERT_TRUE(logs) << logs.error().display();
            EXPECT_EQ(*logs, fs::path(c.logs));
        } else {
            ASSERT_FALSE(logs) << *logs;
            EXPECT_EQ(logs.error().display(), "the local application-data folder cannot be determined");
        }
    }
}

TEST(LogSetup, CreatesTheFoldersAndAnEmptyLog) {
    fakes::LogCapture capture;  // stays the process's logger: only the first one installed is kept
    fakes::TempDir dir;
    fakes::ScopedEnv xdg("XDG_DATA_HOME", (dir.path / "data").c_str());  // not there yet
    ASSERT_TRUE(setup_logging("Quillmeadow", "com.quillmeadow.desktop"));
    const auto logs = dir.path / "data" / "com.quillmeadow.desktop" / "logs";
    EXPECT_TRUE(fs::is_directory(logs));
    ASSERT_TRUE(fs::is_regular_file(logs / "Quillmeadow.log"));
    EXPECT_EQ(fs::file_size(logs / "Quillmeadow.log"), 0u);
    // The app's folder and the log are the user's alone.
    for (const auto& p : {logs.parent_path(), logs})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, fs::perms::owner_all) << p;
    EXPECT_EQ(fs::status(logs / "Quillmeadow.log").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogSetup, SomethingElseThanAFileAtTheLogsPathFailsAtOnce) {
    fakes::TempDir dir;
    fakes::ScopedEnv xdg("XDG_DATA_HOME", (dir.path / "data").c_str());
    const auto logs = dir.path / "data" / "com.quillmeadow.desktop" / "logs";
    fs::create_directories(logs);
    // A FIFO nobody reads would hold the start for ever; one being read is no file either.
    const auto fifo = logs / "Quillmeadow.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto unread = LogFile(fifo).open();
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().display().rfind("cannot open " + fifo.string() + ": ", 0), 0u);
    // Opening for reading with O_NONBLOCK returns at once without a writer. With this reader
    // present a writer's open can succeed, so only a check of the file's type can refuse the FIFO.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto read = LogFile(fifo).open();
    ::close(reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "cannot open " + fifo.string() + ": not a regular file");
    auto r = setup_logging("Quillmeadow", "com.quillmeadow.desktop");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("cannot open " + (logs / "Quillmeadow.log").string(), 0), 0u);
}

TEST(LogSetup, FailsWhenTheFolderCannotBeCreated) {
    fakes::TempDir dir;
    // A regular file where a parent folder should be stops the creation even for root, which
    // missing permissions would not.
    write_bytes(dir.path / "file", 1);
    fakes::ScopedEnv xdg("XDG_DATA_HOME", (dir.path / "file").c_str());
    auto r = setup_logging("Quillmeadow", "com.quillmeadow.desktop");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("cannot create the log directory"), std::string::npos);
}
#endif
