#include "supervisor/port_choice.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace quillmeadow::supervisor {

std::optional<std::uint16_t> bindable_port(Proto proto, Family family, std::uint16_t port) {
    const int domain = family == Family::v6 ? AF_INET6 : AF_INET;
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
    if (proto == Proto::tcp) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    std::optional<std::uint16_t> bound;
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
    if (fd < 0) return errno != EAFNOSUPPORT;
    ::close(fd);
    return true;
}

std::uint16_t random_draw(std::uint16_t low, std::uint16_t high) {
    thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(low, high - 1)(engine));
}

namespace {

// A system without IPv6 has no :: to collide on; without this every test on
// :: would fail and the app could never start there.
bool v6_free(bool v6, Proto proto, std::uint16_t p) { return !v6 || bindable_port(proto, Family::v6, p); }

bool udp_free(bool v6, std::uint16_t p) { return v6_free(v6, Proto::udp, p) && bindable_port(Proto::udp, Family::v4, p); }

bool free_on_both(bool v6, std::uint16_t p) {
    return v6_free(v6, Proto::tcp, p) && bindable_port(Proto::tcp, Family::v4, p) && udp_free(v6, p);
}

}  // namespace

bool port_free(std::uint16_t port) { return port != 0 && free_on_both(ipv6_available(), port); }

Result<std::uint16_t> choose_port(const PortDraw& draw) {
    const bool v6 = ipv6_available();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::uint16_t p = draw(15000, 25000);
        if (free_on_both(v6, p)) return p;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto p = v6 ? bindable_port(Proto::tcp, Family::v6, 0) : std::nullopt;
        if (!p) p = bindable_port(Proto::tcp, Family::v4, 0);
        if (p && udp_free(v6, *p)) return *p;
    }
    return make_error("no free port available");
}

}  // namespace quillmeadow::supervisor
