#pragma once
// The app's own folders under the user's base folders. They hold the user's
// web data, sign-ins and log, so no other user may look into them.

#include "core/result.hpp"

#include <filesystem>

namespace quillmeadow {

// Creates `dir` (and missing parents) with no access for group or others; an
// existing folder of the user's loses any group/other permission bits. Fails
// when `dir` exists as something else than a folder or belongs to another
// user; the error's text is the reason, for the caller to say what the folder
// was for.
Result<void> make_private_dir(const std::filesystem::path& dir);

}  // namespace quillmeadow
