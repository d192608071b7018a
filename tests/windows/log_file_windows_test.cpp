// The log file's size rule on Windows paths, with two instances writing.
#include "logging/log_file.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

using quillmeadow::logging::LogFile;

TEST(WindowsLogFile, TwoInstancesShareOneFileAndItsSizeRule) {
    quillmeadow::fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    LogFile first(path, 40), second(path, 40);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    ASSERT_TRUE(first.write("one 456789 123456789\n"));   // 21 bytes
    ASSERT_TRUE(second.write("two 4567\n"));              // 30: within the limit
    EXPECT_EQ(quillmeadow::fakes::slurp(path), "one 456789 123456789\ntwo 4567\n");
    // The next line would pass 40 bytes: the file starts afresh, for both.
    ASSERT_TRUE(first.write("three 789 123\n"));
    EXPECT_EQ(quillmeadow::fakes::slurp(path), "three 789 123\n");
    ASSERT_TRUE(second.write("four\n"));
    EXPECT_EQ(quillmeadow::fakes::slurp(path), "three 789 123\nfour\n");
    EXPECT_EQ(second.byte_count(), 19u);
}

TEST(WindowsLogFile, AFileThatHoldsTheLimitStartsAfreshWhenOpened) {
    quillmeadow::fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    {
        LogFile full(path, 10);
        ASSERT_TRUE(full.open());
        ASSERT_TRUE(full.write("0123456789\n"));
    }
    LogFile again(path, 10);
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.byte_count(), 0u);
    EXPECT_EQ(quillmeadow::fakes::slurp(path), "");
}

TEST(WindowsLogFile, AFolderInTheLogsPlaceIsAnErrorThatNamesIt) {
    quillmeadow::fakes::TempDir dir;
    LogFile log(dir.path, 40);
    auto opened = log.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display().rfind("cannot open " + dir.path.string() + ": ", 0), 0u) << opened.error().display();
    // The text waits for the file to work again, and nothing is lost.
    EXPECT_FALSE(log.write("kept\n"));
    EXPECT_EQ(log.pending(), "kept\n");
    auto folder = quillmeadow::logging::log_directory("com.quillmeadow.desktop");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->filename(), "logs");
    EXPECT_EQ(folder->parent_path().parent_path().filename(), "Local");
}
