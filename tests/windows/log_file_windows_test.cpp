// The log file on Windows paths (the size rule's own tests are shared with Linux).
#include "logging/log_file.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

#include <windows.h>

using quillmeadow::logging::LogFile;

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

TEST(WindowsLogFile, AViewerThatSharesNoDeletionDoesNotStopTheFreshStart) {
    quillmeadow::fakes::TempDir dir;
    const auto path = dir.path / "Quillmeadow.log";
    LogFile log(path, 20);
    ASSERT_TRUE(log.open());
    ASSERT_TRUE(log.write("0123456789 12345\n"));
    // As a log viewer opens it: reading, letting others write, not delete.
    const HANDLE viewer = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(log.write("next\n"));  // past the limit: the file starts afresh in place
    ASSERT_TRUE(log.write("more\n"));
    ::CloseHandle(viewer);
    EXPECT_EQ(quillmeadow::fakes::slurp(path), "next\nmore\n");
    EXPECT_EQ(log.byte_count(), 10u);
}
