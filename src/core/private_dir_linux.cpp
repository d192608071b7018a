#include "core/private_dir.hpp"

#include "core/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmeadow {

Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(core::os_message(errno));
    // The folder as it is now (a link the user made to it is followed): it
    // must be the user's own, and others lose what they could do in it.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return make_error(core::os_message(errno));
    struct stat st {};
    std::string failure;
    if (::fstat(fd, &st) != 0) failure = core::os_message(errno);
    else if (st.st_uid != ::geteuid()) failure = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) failure = core::os_message(errno);
    ::close(fd);
    if (!failure.empty()) return make_error(failure);
    return {};
}

}  // namespace quillmeadow
