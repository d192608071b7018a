#pragma once
// Where the server's files are for this start: beside the program, or, when
// installed by the package, in the folder of the program's own version,
// held for as long as the instance runs.

#include "core/result.hpp"
#include "supervisor/version_folders.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quillmeadow::supervisor {

// The module Node loads before the server (`--require`): it serves on the
// shell's socket and refuses requests meant for another host or origin.
// Beside the bundle's standalone/ folder.
inline constexpr const char* kServerPreload = "server-preload.cjs";

struct VersionFolders {
    std::filesystem::path dir;  // none: the files beside the program are used
    std::string version;        // the program's own
};

struct ServerFiles {
    std::filesystem::path standalone;  // the bundle (apps/web/server.js)
    std::filesystem::path preload;     // the module Node loads before it
    std::optional<VersionHold> hold;
};

// `resources`: the program's resources/ folder.
Result<ServerFiles> locate_server_files(const std::filesystem::path& resources, const VersionFolders& versions);

}  // namespace quillmeadow::supervisor
