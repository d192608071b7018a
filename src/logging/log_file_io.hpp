#pragma once
// The system's side of the log file: opening for appending, writing, telling
// whether the file at the log's path is still the one held, and the lock every
// instance of the app takes around its check and write.

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmeadow::logging::file_io {

// A descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoFile = -1;

struct Opened {
    Handle file;
    std::uint64_t size;
};

// Opens `path` for appending, creating it readable by the user alone, without
// blocking on something that is not a regular file (which fails).
Result<Opened> open_append(const std::filesystem::path& path);
void close(Handle file);
// Frees the log's path of the old file (nothing to do when there is none);
// an instance that still holds the old file finds it gone from the path.
Result<void> remove_file(const std::filesystem::path& path);
// Writes what it can; `written` tells how much reached the file even on failure.
Result<void> write_all(Handle file, std::string_view data, std::size_t& written);
// The size of `file` while it is the file at `path` still; nothing once
// another instance has started the log afresh, or removed it.
std::optional<std::uint64_t> size_if_still_at(Handle file, const std::filesystem::path& path);

// Held across the size check, the fresh start and the write.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& file);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    Handle lock_;
};

}  // namespace quillmeadow::logging::file_io
