#include "core/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmeadow {

Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::stat(dir.c_str(), &st) != 0)
        return make_error(std::strerror(err));
    if (!S_ISDIR(st.st_mode)) return make_error(std::strerror(ENOTDIR));
    // A folder someone else owns is theirs to set; ours loses what others could do.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
        return make_error(std::strerror(errno));
    return {};
}

}  // namespace quillmeadow
