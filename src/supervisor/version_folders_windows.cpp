// Version folders are the Debian package's: on Windows the installer keeps
// its own layout, and the program never asks for one.
#include "supervisor/version_folders.hpp"

namespace quillmeadow::supervisor {

struct VersionHold::Lock {};

VersionHold::VersionHold(std::unique_ptr<Lock> lock) : lock_(std::move(lock)) {}
VersionHold::VersionHold(VersionHold&&) noexcept = default;
VersionHold& VersionHold::operator=(VersionHold&&) noexcept = default;
VersionHold::~VersionHold() = default;

Result<VersionHold> hold_version_folder(const std::filesystem::path& folder, std::string_view) {
    return make_error("version folders are not used on this system: " + folder.string());
}

}  // namespace quillmeadow::supervisor
