#include "core/ipv6.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillmeadow::core {

bool ipv6_available() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno != EAFNOSUPPORT;
    ::close(fd);
    return true;
}

}  // namespace quillmeadow::core
