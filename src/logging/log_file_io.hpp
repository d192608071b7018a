#pragma once
// The system's side of the log file: opening for appending, writing, telling
// whether the file at the log's path is still the one held, and the lock every
// instance of the app takes around its check and write.

#include "core/held.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace quillmeadow::logging::file_io {

// The log file held open for appending; closed when it goes.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    // Writes some of `data`, at least a byte: how many reached the file.
    virtual Result<std::size_t> write_some(std::string_view data) = 0;
    // The file's size while it is the file at `path` still; nothing once
    // another instance has started the log afresh, or removed it.
    virtual std::optional<std::uint64_t> size_if_still_at(const std::filesystem::path& path) = 0;
};

struct Opened {
    std::unique_ptr<OpenFile> file;
    std::uint64_t size;
};

// Opens `path` for appending, creating it readable by the user alone, without
// blocking on something that is not a regular file (which fails).
Result<Opened> open_append(const std::filesystem::path& path);
// Frees the log's path of the old file (nothing to do when there is none);
// an instance that still holds the old file finds it gone from the path.
Result<void> remove_file(const std::filesystem::path& path);

// The lock of the folder `file` is in, held across the size check, the fresh
// start and the write until it goes; nothing when it cannot be taken, and the
// write goes ahead without it.
std::unique_ptr<core::Held> lock_folder(const std::filesystem::path& file);

}  // namespace quillmeadow::logging::file_io
