/*
 * Reads the link the kernel keeps to the running binary, so the working directory and argv play no
 * part.
 */
#include "core/executable_dir.hpp"

namespace quillmeadow {

Result<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot find the executable's folder: " + ec.message());
    return exe.parent_path();
}

}  // namespace quillmeadow
