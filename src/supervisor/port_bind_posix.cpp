// The bind tests on Linux.
#include "supervisor/port_choice.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmeadow::supervisor {

std::optional<std::uint16_t> bindable_port(Proto proto, Family family, std::uint16_t port) {
    const int domain = family == Family::v6 ? AF_INET6 : AF_INET;
    // Close-on-exec keeps a program started from another thread during the test from inheriting
    // the socket and holding the port.
    const int fd = ::socket(domain, (proto == Proto::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_storage addr{};
    socklen_t len;
    if (family == Family::v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    }
    // For TCP, old connections in TIME_WAIT would otherwise make a free port look busy. UDP goes
    // without it, since on Linux the option lets two UDP sockets share a port and the test would
    // prove nothing.
    if (proto == Proto::tcp) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    std::optional<std::uint16_t> bound;
    // With SO_REUSEADDR a TCP bind can succeed beside another bound socket, so listen completes
    // the test. getsockname then supplies the real number when `port` was 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        (proto == Proto::udp || ::listen(fd, 128) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        bound = ntohs(family == Family::v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }
    ::close(fd);
    return bound;
}

bool ipv6_available() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Any other failure, such as running out of descriptors, still counts as having IPv6, so the
    // tests on :: are not skipped by mistake.
    if (fd < 0) return errno != EAFNOSUPPORT;
    ::close(fd);
    return true;
}

}  // namespace quillmeadow::supervisor
