#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace quillmeadow {

// The folder that holds the running executable: where its resources and its
// `node` are installed.
inline Result<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot find the executable's folder: " + ec.message());
    return exe.parent_path();
}

}  // namespace quillmeadow
