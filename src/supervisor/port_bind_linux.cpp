// The bind tests on Linux.
#include "supervisor/port_choice.hpp"

#include "supervisor/any_address.hpp"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace quillmeadow::supervisor {

std::optional<std::uint16_t> bindable_port(Proto proto, Family family, std::uint16_t port) {
    const int domain = family == Family::v6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(domain, (proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    auto addr = any_address(family, port);
    socklen_t len = static_cast<socklen_t>(addr.size());
    if (proto == Proto::tcp) {
        // Lets the bind pass over connections still in TIME_WAIT from an earlier server; a live
        // listener at the port still makes it fail.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    std::optional<std::uint16_t> bound;
    // UDP has no listening step. getsockname reads back the real port, which matters when `port`
    // is 0 and the system chose it; a failure at any step leaves `bound` empty.
    if (::bind(fd, addr.data(), len) == 0 && (proto == Proto::udp || ::listen(fd, 128) == 0) &&
        ::getsockname(fd, addr.data(), &len) == 0) {
        addr.resize(len);
        bound = addr.port();
    }
    ::close(fd);
    return bound;
}

}  // namespace quillmeadow::supervisor
