#pragma once
// The package's own copy of each installed version's server files, so that
// an upgrade never changes a file under a running server: a Next.js server
// reads its routes and static files from disk for as long as it runs.
//
// <versions>/<version>/ is a copy of the program's resources/ (hard links
// where the file system allows), made by the package's script under another
// name, the marker `complete` written last, and renamed into place whole. An
// instance holds a read lock on its version's `in-use` file for as long as it
// runs. A folder is removed only under a write lock on that file, which only
// its owner (root) can take, and nobody while an instance holds its read lock.

#include "core/result.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmeadow::supervisor {

inline constexpr std::string_view kInUseFile = "in-use";
inline constexpr std::string_view kCompleteFile = "complete";

// A version folder held in use: it stays whole until the hold ends.
class VersionHold {
public:
    struct Lock;
    explicit VersionHold(std::unique_ptr<Lock> lock);
    VersionHold(VersionHold&&) noexcept;
    VersionHold& operator=(VersionHold&&) noexcept;
    ~VersionHold();

private:
    std::unique_ptr<Lock> lock_;
};

// Holds `folder` as the files of `version`; an error when it is missing, was
// not filled whole or is another version's.
Result<VersionHold> hold_version_folder(const std::filesystem::path& folder, std::string_view version);

// The package's side (root). Makes <versions>/<version> a whole copy of
// `resources`, unless a whole one is there and in use. A failure leaves no
// folder a start would take.
Result<void> install_version_folder(const std::filesystem::path& resources, const std::filesystem::path& versions,
                                    std::string_view version);

// Removes every folder in `versions` but `keep` that no instance holds, and
// what an interrupted install left; a line for each folder, for the
// package's output.
std::vector<std::string> prune_version_folders(const std::filesystem::path& versions, std::string_view keep);

}  // namespace quillmeadow::supervisor
