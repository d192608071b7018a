#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace quillmeadow {

// The folder that holds the running executable: where its resources and its
// `node` are installed.
Result<std::filesystem::path> executable_dir();

}  // namespace quillmeadow
