/*
 * Resolves the bundle and preload paths, either directly under the resources folder or under a
 * version's folder that is held first.
 */
#include "supervisor/server_files.hpp"

namespace quillmeadow::supervisor {

namespace {

constexpr const char* kStandalone = "standalone";

}  // namespace

Result<ServerFiles> locate_server_files(const std::filesystem::path& resources, const VersionFolders& versions) {
    if (versions.dir.empty()) return ServerFiles{resources / kStandalone, resources / kServerPreload, std::nullopt};
    const auto folder = versions.dir / versions.version;
    // Held before any path is returned: a failed hold becomes the error.
    auto hold = hold_version_folder(folder, versions.version);
    if (!hold) return hold.error();
    return ServerFiles{folder / kStandalone, folder / kServerPreload, std::move(*hold)};
}

}  // namespace quillmeadow::supervisor
