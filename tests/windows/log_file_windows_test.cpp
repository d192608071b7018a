// The log file on Windows paths (the size rule's own tests are shared with Linux).
#include "logging/log_file.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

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
