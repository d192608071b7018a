#pragma once
// The system's side of the preferred port: the lock held for the life of the
// process, and the record's file, read within a bound and replaced whole.

#include "core/held.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmeadow::supervisor::port_record_io {

// Makes `dir` (the user's own) when missing and takes the lock on the file
// `lock` in it, without waiting: nothing when another instance holds it or
// the folder or the file cannot be used. Held until it goes or the process ends.
std::unique_ptr<core::Held> take_lock(const std::filesystem::path& dir, const std::filesystem::path& lock);

struct Contents {
    std::optional<std::string> bytes;  // at most the limit asked for
    bool replaceable = false;          // without bytes: missing or no file of ours, not merely unreadable for now
    bool missing = false;              // no file at all
};
Contents read_file(const std::filesystem::path& file, std::size_t limit);

// Writes `text` to `temp`, flushes it to disk and renames it over `file`: a
// crash leaves the old file or the new one. The error's text is the system's.
Result<void> replace_file(const std::filesystem::path& file, const std::filesystem::path& temp, std::string_view text);

}  // namespace quillmeadow::supervisor::port_record_io
