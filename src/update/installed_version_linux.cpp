// The version file read on Linux: opened without following a link or
// waiting on a pipe, and read only when it is a regular file.
#include "update/installed_version.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quillmeadow::update {

Result<std::string> read_version_file(const std::filesystem::path& path) {
    const core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return make_error("cannot open " + path.string() + ": " + core::os_message(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return make_error("cannot read " + path.string() + ": " + core::os_message(errno));
    if (!S_ISREG(st.st_mode)) return make_error(path.string() + " is not a regular file");
    // One byte more than a version and its line feed tells a larger file apart.
    std::array<char, kMaxVersionLength + 2> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(file.get(), buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error("cannot read " + path.string() + ": " + core::os_message(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == buffer.size())
        return make_error("the version file holds more than " + std::to_string(kMaxVersionLength) + " characters");
    return parse_version(std::string_view(buffer.data(), got));
}

}  // namespace quillmeadow::update
