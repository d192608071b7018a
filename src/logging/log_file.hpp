#pragma once
// The log file and its size rule: one file, started afresh (old content deleted)
// when a record would take it past the limit.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace quillmeadow::logging {

namespace file_io {
class OpenFile;
}

inline constexpr std::uint64_t kLogSizeLimit = 40000;

// Text kept for a file that fails is capped at the file's own limit: the size
// rule starts the file afresh once it passes the limit, so older text would be
// deleted from it at the next record anyway. The oldest whole lines go first;
// the newest line is never cut.
class LogFile {
public:
    explicit LogFile(std::filesystem::path path, std::uint64_t limit = kLogSizeLimit);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens for appending (creating it) and starts afresh when it already holds
    // the limit or more.
    Result<void> open();
    // Appends one line; on failure the text stays pending and is written, ahead
    // of the next line, once the file works again. Pending text past the limit
    // is dropped, oldest lines first.
    Result<void> write(std::string_view line);
    // Bytes of pending text dropped since the last call.
    std::uint64_t take_dropped() { return std::exchange(dropped_, 0); }

    std::uint64_t byte_count() const { return bytes_; }
    const std::string& pending() const { return pending_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> open_append();
    Result<void> rotate();
    Result<void> write_pending();
    void trim_pending();
    void close();

    std::filesystem::path path_;
    std::uint64_t limit_;
    std::unique_ptr<file_io::OpenFile> file_;  // none until opened, and after a failure
    std::uint64_t bytes_ = 0;
    std::string pending_;
    std::uint64_t dropped_ = 0;
};

// "<local data folder>/<identifier>/logs"; the local data folder is
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share, and on
// Windows the Local AppData known folder.
Result<std::filesystem::path> log_directory(const std::string& identifier);

}  // namespace quillmeadow::logging
