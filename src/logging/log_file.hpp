#pragma once
// The log file and its size rule: one file, started afresh (old content deleted)
// when a record would take it past the limit.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmeadow::logging {

inline constexpr std::uint64_t kLogSizeLimit = 40000;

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
    // of the next line, once the file works again.
    Result<void> write(std::string_view line);

    std::uint64_t byte_count() const { return bytes_; }
    const std::string& pending() const { return pending_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> open_append();
    Result<void> rotate();
    void close();

    std::filesystem::path path_;
    std::uint64_t limit_;
    int fd_ = -1;
    std::uint64_t bytes_ = 0;
    std::string pending_;
};

// "<local data folder>/<identifier>/logs"; the local data folder is
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share.
Result<std::filesystem::path> log_directory(const std::string& identifier);

}  // namespace quillmeadow::logging
