#pragma once
// The version the program was built as, and the version file the build puts
// in the resource folder beside it. A package manager replaces that file when
// it installs another version, so reading it tells a running instance which
// version is installed now. The file is read as hostile input: a regular file
// only, a bounded number of bytes, a Debian version's characters only.

#include "core/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmeadow::update {

// Compiled in from the build's configuration (QUILLMEADOW_VERSION).
extern const std::string_view kBuildVersion;

// Where the package keeps each installed version's server files
// (QUILLMEADOW_VERSION_FOLDERS); empty for a build that uses those beside it.
extern const std::string_view kVersionFoldersDir;

inline constexpr std::string_view kVersionFileName = "version";
inline constexpr std::size_t kMaxVersionLength = 64;

// The version in a version file's text: one Debian version (a digit first,
// then letters, digits and . + ~ : -), optionally followed by one line feed.
Result<std::string> parse_version(std::string_view text);

// Reads and parses the version file at `path`, never following a link and
// never waiting on anything but a regular file.
Result<std::string> read_version_file(const std::filesystem::path& path);

}  // namespace quillmeadow::update
